target_link_libraries(${target} PRIVATE tunneld_lib)
