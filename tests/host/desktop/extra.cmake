# The notices of a real controller run: the state rig and the demo service it talks to.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/state/state_rig.cpp)
if(TARGET demo-service)
  add_dependencies(${target} demo-service)
endif()
