# The bundled cut of the Korean UI font (tools/ui-font), made at build time
# from the installed system font; without fontTools or that font the app is
# set in the system font itself.
function(tovar_add_ui_font target)
  find_program(TOVAR_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(TOVAR_FC_MATCH fc-match)
  if(NOT TOVAR_SYSTEM_PYTHON OR NOT TOVAR_FC_MATCH)
    message(STATUS "UI font: no python3 or fc-match; the system font is used")
    return()
  endif()
  execute_process(COMMAND ${TOVAR_SYSTEM_PYTHON} -c "import fontTools.subset"
                  RESULT_VARIABLE _no_fonttools OUTPUT_QUIET ERROR_QUIET)
  if(_no_fonttools)
    message(STATUS "UI font: fontTools missing (python3-fonttools); the system font is used")
    return()
  endif()
  # Every character of these sources goes into the cut.
  set(_text_dirs ${CMAKE_SOURCE_DIR}/src/app ${CMAKE_SOURCE_DIR}/src/host)
  set(_globs "")
  foreach(d ${_text_dirs})
    list(APPEND _globs ${d}/*.qml ${d}/*.cpp ${d}/*.h)
  endforeach()
  file(GLOB_RECURSE _texts CONFIGURE_DEPENDS ${_globs})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/ui-font)
  set(_files "")
  foreach(style Regular Bold)
    execute_process(COMMAND ${TOVAR_FC_MATCH} -f "%{file}|%{index}|%{family}" "Noto Sans CJK KR:style=${style}"
                    OUTPUT_VARIABLE _match OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "|" ";" _parts "${_match}")
    list(LENGTH _parts _n)
    if(NOT _n EQUAL 3)
      message(STATUS "UI font: no Noto Sans CJK KR ${style}; the system font is used")
      return()
    endif()
    list(GET _parts 0 _file)
    list(GET _parts 1 _index)
    list(GET _parts 2 _family)
    if(NOT _family MATCHES "Noto Sans CJK KR" OR NOT EXISTS "${_file}")
      message(STATUS "UI font: no Noto Sans CJK KR ${style}; the system font is used")
      return()
    endif()
    set(_out ${_dir}/MirantoSans-${style}.otf)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${TOVAR_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tools/ui-font/subset_ui_font.py
              ${_file} ${_index} ${style} ${_out} ${_text_dirs}
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/ui-font/subset_ui_font.py ${_file} ${_texts}
      COMMENT "Cutting the UI font (${style})" VERBATIM)
    list(APPEND _files ${_out})
  endforeach()
  # Stored as they are: the font is read in place from the library's mapping.
  qt_add_resources(${target} tovar_ui_font PREFIX /Tovar/fonts BASE ${_dir} FILES ${_files} OPTIONS --no-compress)
  target_compile_definitions(${target} PRIVATE TOVAR_UI_FONT_BUNDLED=1)
  message(STATUS "UI font: bundled from ${_file}")
endfunction()
