# The desktop entries the app catalogue test reads.
target_compile_definitions(${target} PRIVATE TOVAR_DESKTOP_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/desktop_fixtures")
