# Real tunnels: the test drives the host classes over the daemon's socket.
target_link_libraries(${target} PRIVATE host_lib)
if(TARGET miranto-tunneld)
  add_dependencies(${target} miranto-tunneld)
  target_compile_definitions(${target} PRIVATE TOVAR_TUNNELD_BIN="$<TARGET_FILE:miranto-tunneld>")
endif()
if(TARGET tunneld_lib)
  target_link_libraries(${target} PRIVATE tunneld_lib)
endif()
# The stand-in core for the PRX path (its source is not a *.cpp so the support library leaves it alone).
if(NOT TARGET e2e_sing_box_standin)
  add_executable(e2e_sing_box_standin ${CMAKE_SOURCE_DIR}/tests/support/e2e_sing_box_standin.cc)
  target_link_libraries(e2e_sing_box_standin PRIVATE Qt6::Core Qt6::Network)
endif()
add_dependencies(${target} e2e_sing_box_standin)
target_compile_definitions(${target} PRIVATE TOVAR_SING_BOX_STANDIN="$<TARGET_FILE:e2e_sing_box_standin>")
# The real window driven like a user, inside the client namespace of the window test.
if(NOT TARGET e2e_window_driver)
  add_executable(e2e_window_driver ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_window_driver.cc)
  target_link_libraries(e2e_window_driver PRIVATE App host_lib Qt6::Test)
  target_include_directories(e2e_window_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
add_dependencies(${target} e2e_window_driver)
target_compile_definitions(${target} PRIVATE TOVAR_WINDOW_DRIVER="$<TARGET_FILE:e2e_window_driver>"
    TOVAR_DEMO_USERNAME="${TOVAR_DEMO_USERNAME}" TOVAR_DEMO_PASSWORD="${TOVAR_DEMO_PASSWORD}")
# Test resolvers: one on the client's physical side, one behind the VPN server.
if(NOT TARGET e2e_dns_standin)
  add_executable(e2e_dns_standin ${CMAKE_SOURCE_DIR}/tests/support/e2e_dns_standin.cc)
endif()
add_dependencies(${target} e2e_dns_standin)
target_compile_definitions(${target} PRIVATE TOVAR_DNS_STANDIN="$<TARGET_FILE:e2e_dns_standin>")
# The app left alone while the test takes the network away under its tunnel.
if(NOT TARGET e2e_recovery_driver)
  add_executable(e2e_recovery_driver ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_recovery_driver.cc)
  target_link_libraries(e2e_recovery_driver PRIVATE App host_lib Qt6::Test)
  target_include_directories(e2e_recovery_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
add_dependencies(${target} e2e_recovery_driver)
target_compile_definitions(${target} PRIVATE TOVAR_RECOVERY_DRIVER="$<TARGET_FILE:e2e_recovery_driver>")
# The stand-in desktop app of the per-app routing test.
if(NOT TARGET e2e_app_probe)
  add_executable(e2e_app_probe ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_app_probe.cc)
endif()
add_dependencies(${target} e2e_app_probe)
target_compile_definitions(${target} PRIVATE TOVAR_APP_PROBE="$<TARGET_FILE:e2e_app_probe>")
# sudo scripts/demo connects inside its own namespaces and leaves this machine's network alone.
if(NOT TEST demo_isolation_e2e)
  add_test(NAME demo_isolation_e2e
           COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/demo_isolation_e2e.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:e2e_window_driver> ${TOVAR_DEMO_USERNAME} ${TOVAR_DEMO_PASSWORD})
  set_tests_properties(demo_isolation_e2e PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 480)
endif()
# The real PRX core (scripts/setup builds it; the real-core tests skip without it) and the test's small servers.
target_compile_definitions(${target} PRIVATE TOVAR_SING_BOX_CORE="${TOVAR_SING_BOX}"
    TOVAR_PRX_TEST_SERVERS="${CMAKE_SOURCE_DIR}/tests/e2e/prx_test_servers.py")
