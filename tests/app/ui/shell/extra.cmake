# Screens over a real controller: the state rig and the demo service.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/state/state_rig.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/state)
if(TARGET demo-service)
  add_dependencies(${target} demo-service)
endif()
target_compile_definitions(${target} PRIVATE TOVAR_DEMO_SEED_FILE="${CMAKE_SOURCE_DIR}/tools/demo-service/default_seed.json")
