# The vault once more with the session bus pointing at nothing, so the fallback
# runs against the real keychain store with no Secret Service at all.
add_test(NAME ${target}_no_secret_service COMMAND ${target} -class CredentialVaultTest)
set_tests_properties(${target}_no_secret_service PROPERTIES
    LABELS "unit"
    TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;TOVAR_EXPECT_NO_SECRET_SERVICE=1;TOVAR_EXPECT_SECRET_SERVICE=0;DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_CURRENT_BINARY_DIR}/no-such-session-bus"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:;XDG_CURRENT_DESKTOP=unset:;KDE_FULL_SESSION=unset:")
