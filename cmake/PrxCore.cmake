# The PRX core: the pinned version (tools/prx-core/pin.env), where the daemon looks for it after its
# bundled copy, and the core that goes into the package.
get_filename_component(_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(STRINGS ${_repo}/tools/prx-core/pin.env _pin REGEX "^SING_BOX_VERSION=")
string(REGEX REPLACE "^SING_BOX_VERSION=([0-9]+)\\.([0-9]+)\\.([0-9]+).*$" "\\1.\\2.\\3" TOVAR_SING_BOX_VERSION "${_pin}")
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)\\..*$" "\\1" TOVAR_SING_BOX_MIN_MAJOR "${TOVAR_SING_BOX_VERSION}")
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)\\..*$" "\\2" TOVAR_SING_BOX_MIN_MINOR "${TOVAR_SING_BOX_VERSION}")
if(NOT TOVAR_SING_BOX_MIN_MINOR MATCHES "^[0-9]+$")
  message(FATAL_ERROR "tools/prx-core/pin.env names no SING_BOX_VERSION=X.Y.Z")
endif()
# scripts/setup links the core it built here; a release build may name another place or none.
set(TOVAR_SING_BOX "${_repo}/.tools/sing-box" CACHE FILEPATH
    "Where the daemon looks for the PRX core after its bundled copy (empty: only the bundled copy and PATH)")
# The core the package carries as lib/miranto/sing-box. "auto": the one scripts/setup built, when there is one.
set(TOVAR_BUNDLE_SING_BOX "auto" CACHE STRING "The PRX core to install next to the app (a path, auto, or empty: none)")
set(TOVAR_BUNDLED_SING_BOX "${TOVAR_BUNDLE_SING_BOX}")
if(TOVAR_BUNDLE_SING_BOX STREQUAL "auto")
  set(TOVAR_BUNDLED_SING_BOX "")
  if(EXISTS "${_repo}/.tools/sing-box")
    set(TOVAR_BUNDLED_SING_BOX "${_repo}/.tools/sing-box")
  endif()
endif()
# What the daemon's sources are compiled with: the bundled copy relative to the daemon, the build's own, the pin.
set(TOVAR_PRX_CORE_DEFINITIONS
    TOVAR_SING_BOX_BUNDLED="../lib/miranto/sing-box"
    TOVAR_SING_BOX_BUILD_PATH="${TOVAR_SING_BOX}"
    TOVAR_SING_BOX_MIN_MAJOR=${TOVAR_SING_BOX_MIN_MAJOR} TOVAR_SING_BOX_MIN_MINOR=${TOVAR_SING_BOX_MIN_MINOR})
