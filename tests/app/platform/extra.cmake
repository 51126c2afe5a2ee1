# The writer that the atomic-write test kills mid-write.
add_executable(preference_store_writer ${d}/writer/preference_store_writer.cpp)
target_link_libraries(preference_store_writer PRIVATE App)
set_target_properties(preference_store_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${target} preference_store_writer)

# The keychain store once more with the session bus pointing at nothing: every
# call must fail cleanly rather than hang or report success.
add_test(NAME ${target}_no_secret_service COMMAND ${target} -class KeychainSecureStoreTest)
set_tests_properties(${target}_no_secret_service PROPERTIES
    LABELS "unit"
    TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;TOVAR_EXPECT_NO_SECRET_SERVICE=1;TOVAR_EXPECT_SECRET_SERVICE=0;DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_CURRENT_BINARY_DIR}/no-such-session-bus"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:;XDG_CURRENT_DESKTOP=unset:;KDE_FULL_SESSION=unset:")
