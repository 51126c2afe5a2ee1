# The controller tests talk to the demo service.
if(TARGET demo-service)
  add_dependencies(${target} demo-service)
endif()
