# libFuzzer targets, built by scripts/fuzz as a project of their own with clang
# (-fsanitize=fuzzer,address). Each compiles the few sources it needs directly.
# Not a CMakeLists.txt on purpose: the main build must not pick this folder up.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_AUTOMOC OFF)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.11 REQUIRED)

set(_app ${TOVAR_REPO}/src/app)
set(_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1)

function(tovar_fuzz_target name)
  add_executable(fuzz_${name} ${TOVAR_REPO}/fuzz/${name}.cpp ${ARGN})
  target_include_directories(fuzz_${name} PRIVATE ${_app} ${TOVAR_REPO}/src)
  target_compile_options(fuzz_${name} PRIVATE ${_fuzz_flags})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE Qt6::Core Qt6::Gui Qt6::Network Qt6::Qml QCoro6::Core QCoro6::Network
                        nlohmann_json::nlohmann_json)
endfunction()

tovar_fuzz_target(api_decode
    ${_app}/data/api/api_client_decode.cpp
    ${_app}/data/api/json_utils.cpp
    ${_app}/data/api/models/vpn_server.cpp
    ${_app}/data/api/models/connection_grant.cpp)

# The daemon's parsers and its request table, built once for the daemon's targets.
set(_td ${TOVAR_REPO}/src/tunneld)
file(GLOB _td_sources ${_td}/*.cpp ${_td}/*.h ${_td}/engines/*.cpp ${_td}/engines/*.h)
list(FILTER _td_sources EXCLUDE REGEX ".*/(main|ipc_server|socket_activation)\\.(cpp|h)$")
add_library(fuzz_tunneld STATIC ${TOVAR_REPO}/src/common/ipc_frame.cpp ${_td_sources})
set_target_properties(fuzz_tunneld PROPERTIES AUTOMOC ON)
target_include_directories(fuzz_tunneld PUBLIC ${TOVAR_REPO}/src)
target_compile_options(fuzz_tunneld PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer -g -O1)
target_link_libraries(fuzz_tunneld PUBLIC Qt6::Core Qt6::Network nlohmann_json::nlohmann_json)
include(${TOVAR_REPO}/cmake/PrxCore.cmake)
target_compile_definitions(fuzz_tunneld PRIVATE ${TOVAR_PRX_CORE_DEFINITIONS})

foreach(t ipc_frame vici_message openvpn_profile openvpn_management singbox_document tunnel_service state_files)
  tovar_fuzz_target(${t})
  target_link_libraries(fuzz_${t} PRIVATE fuzz_tunneld)
endforeach()

tovar_fuzz_target(preference_file ${_app}/platform/json_file_preference_store.cpp)
tovar_fuzz_target(update_manifest ${_app}/services/update_checker.cpp ${_app}/data/api/json_utils.cpp
    ${_app}/data/api/api_client_decode.cpp ${_app}/core/clock.cpp ${_app}/core/clock.h)
set_target_properties(fuzz_update_manifest PROPERTIES AUTOMOC ON)
# clang 14 cannot emit the function sanitizer's data for coroutines.
target_compile_options(fuzz_update_manifest PRIVATE -fno-sanitize=function)

tovar_fuzz_target(tunnel_dns)
target_link_libraries(fuzz_tunnel_dns PRIVATE fuzz_tunneld)

# The probe's unit reads the build's settings: generate them as the main build does.
set(_tovar_source_dir ${CMAKE_SOURCE_DIR})
set(CMAKE_SOURCE_DIR ${TOVAR_REPO})
include(${TOVAR_REPO}/cmake/BuildSettings.cmake)
set(CMAKE_SOURCE_DIR ${_tovar_source_dir})
tovar_fuzz_target(tunnel_probe ${_app}/domain/engine/tunnel_side_probe.cpp ${_app}/core/clock.cpp ${_app}/core/clock.h)
set_target_properties(fuzz_tunnel_probe PROPERTIES AUTOMOC ON)
target_include_directories(fuzz_tunnel_probe PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_options(fuzz_tunnel_probe PRIVATE -fno-sanitize=function)
file(GLOB _engine_sources ${_app}/domain/engine/*.cpp ${_app}/domain/engine/*.h ${_app}/domain/split_tunnel/*.cpp
     ${_app}/domain/split_tunnel/*.h ${_app}/domain/ai_exit/*.cpp ${_app}/data/api/models/*.cpp ${_app}/core/*.cpp
     ${_app}/core/*.h ${_app}/platform/method_channel.cpp ${_app}/platform/method_channel.h ${_app}/data/api/json_utils.cpp)
tovar_fuzz_target(host_status ${_engine_sources})
set_target_properties(fuzz_host_status PROPERTIES AUTOMOC ON)
target_include_directories(fuzz_host_status PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_options(fuzz_host_status PRIVATE -fno-sanitize=function)
