# With Ninja, moc's scan step depends only on the files it scanned last time,
# so a source added later is never scanned. When a target's source list
# changes, drop its autogen stamp so the scan runs again.
function(tovar_refresh_autogen target sources)
  string(SHA1 _hash "${sources}")
  set(_stamp_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen)
  set(_marker ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.sources.sha1)
  set(_old "")
  if(EXISTS ${_marker})
    file(READ ${_marker} _old)
  endif()
  if(NOT _old STREQUAL _hash)
    file(REMOVE ${_stamp_dir}/timestamp)
    file(WRITE ${_marker} "${_hash}")
  endif()
endfunction()
