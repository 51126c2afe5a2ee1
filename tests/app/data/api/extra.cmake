# The client tests talk to the demo service over loopback.
if(TARGET demo-service)
  add_dependencies(${target} demo-service)
endif()
