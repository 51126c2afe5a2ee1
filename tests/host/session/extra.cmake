# The app side of the desktop session test: the real panel icon and notices under X.
if(NOT TARGET desktop_session_driver)
  add_executable(desktop_session_driver ${CMAKE_SOURCE_DIR}/tests/host/session/desktop_session_driver.cc)
  target_link_libraries(desktop_session_driver PRIVATE App host_lib Qt6::Widgets Qt6::DBus)
endif()
add_dependencies(${target} desktop_session_driver)
target_compile_definitions(${target} PRIVATE TOVAR_DESKTOP_SESSION_DRIVER="$<TARGET_FILE:desktop_session_driver>")
# The real window on a Wayland compositor.
if(NOT TARGET wayland_session_driver)
  add_executable(wayland_session_driver ${CMAKE_SOURCE_DIR}/tests/host/session/wayland_session_driver.cc)
  target_link_libraries(wayland_session_driver PRIVATE App host_lib)
endif()
add_dependencies(${target} wayland_session_driver)
target_compile_definitions(${target} PRIVATE TOVAR_WAYLAND_SESSION_DRIVER="$<TARGET_FILE:wayland_session_driver>")
