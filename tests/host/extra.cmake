# The command line answers without a display: no DISPLAY, no Wayland, the xcb platform forced.
if(TARGET MIRANTO)
  add_test(NAME host_command_line_test
           COMMAND sh -c "v=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \"$0\" --version) && [ \"$v\" = \"MIRANTO ${TOVAR_VERSION} (${TOVAR_BUILD_NUMBER})\" ] && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \"$0\" --help | grep -q -- --hidden"
                   $<TARGET_FILE:MIRANTO>)
endif()
