# The package on a booted Debian: the e2e servers (OpenVPN, the IKEv2 responder, a resolver) meet the
# installed daemon inside a systemd-nspawn container.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_fixture.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
target_link_libraries(${target} PRIVATE host_lib tunneld_lib)
add_dependencies(${target} miranto-tunneld MIRANTO e2e_dns_standin)
target_compile_definitions(${target} PRIVATE TOVAR_TUNNELD_BIN="$<TARGET_FILE:miranto-tunneld>"
    TOVAR_DNS_STANDIN="$<TARGET_FILE:e2e_dns_standin>"
    TOVAR_TUNNELD_CALL="${CMAKE_SOURCE_DIR}/tests/booted/tunneld-call.py")
# The real window driven like a user inside the container (the build folder is bound in read-only).
add_dependencies(${target} e2e_window_driver demo-service)
target_compile_definitions(${target} PRIVATE TOVAR_WINDOW_DRIVER="$<TARGET_FILE:e2e_window_driver>"
    TOVAR_DEMO_USERNAME="${TOVAR_DEMO_USERNAME}" TOVAR_DEMO_PASSWORD="${TOVAR_DEMO_PASSWORD}")
