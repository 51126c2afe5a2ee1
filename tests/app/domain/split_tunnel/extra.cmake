# The desktop entries the app catalogue test reads.
target_compile_definitions(${target} PRIVATE TOVAR_DESKTOP_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/desktop_fixtures")
# The pinned PRX core that scripts/setup built (the real-core check skips where there is none).
target_compile_definitions(${target} PRIVATE TOVAR_SING_BOX_CORE="${TOVAR_SING_BOX}")
