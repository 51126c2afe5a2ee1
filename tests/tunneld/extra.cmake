target_link_libraries(${target} PRIVATE tunneld_lib)
# Packets sent through the guard's table in private network namespaces (root only).
target_compile_definitions(${target} PRIVATE TOVAR_GUARD_PROBE="${CMAKE_SOURCE_DIR}/tests/tunneld/guard_probe.py")
