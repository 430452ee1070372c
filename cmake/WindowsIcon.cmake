# The publisher and product the Windows programs and their installer name:
# the company of the About box, and the product's name on the desktop.
set(BRENVOLT_PUBLISHER "БРЕНВОЛЬТ")
set(BRENVOLT_PRODUCT "Brenvolt")

# brenvolt_desktop_name(<var> <program>)
# The Russian name data/<program>.desktop gives the program (GenericName[ru]):
# the Start-menu entry and the file description on Windows.
function(brenvolt_desktop_name var program)
  file(STRINGS ${PROJECT_SOURCE_DIR}/data/${program}.desktop line REGEX "^GenericName\\[ru\\]=" ENCODING UTF-8)
  string(REGEX REPLACE "^GenericName\\[ru\\]=" "" name "${line}")
  if(NOT name)
    message(FATAL_ERROR "data/${program}.desktop has no GenericName[ru]")
  endif()
  set(${var} "${name}" PARENT_SCOPE)
endfunction()

# brenvolt_windows_icon(<program>)
# On Windows, gives the program an icon made from data/icons/<program>.svg at
# build time (rsvg-convert renders each size, icotool packs them into an
# .ico) and a version resource, through a .rc file compiled by windres:
# Explorer, the taskbar and the Start menu show the icon, Explorer's
# properties the version. Elsewhere it does nothing.
function(brenvolt_windows_icon target)
  if(NOT WIN32)
    return()
  endif()
  set(svg ${PROJECT_SOURCE_DIR}/data/icons/${target}.svg)
  brenvolt_desktop_name(description ${target})
  find_program(BRENVOLT_RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(BRENVOLT_ICOTOOL icotool REQUIRED)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-icon)
  set(ico ${dir}/${target}.ico)
  set(render)
  set(small)
  # 256 goes in as PNG (as Windows' own icons do), the others as bitmaps.
  foreach(size 16 20 24 32 40 48 64 256)
    list(APPEND render COMMAND ${BRENVOLT_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/${size}.png ${svg})
    if(NOT size EQUAL 256)
      list(APPEND small ${dir}/${size}.png)
    endif()
  endforeach()
  add_custom_command(OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${render}
    COMMAND ${BRENVOLT_ICOTOOL} -c -o ${ico} ${small} --raw=${dir}/256.png
    DEPENDS ${svg}
    COMMENT "Making ${target}.ico"
    VERBATIM)

  # FILEVERSION wants four numbers separated by commas.
  string(REPLACE "." "," BRENVOLT_RC_VERSION_NUMBERS ${PROJECT_VERSION})
  set(BRENVOLT_RC_ICON ${ico})
  set(BRENVOLT_RC_DESCRIPTION ${description})
  set(BRENVOLT_RC_FILE ${target}.exe)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${dir}/${target}.rc @ONLY)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS ${ico})
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_property(TARGET ${target} PROPERTY BRENVOLT_ICON ${ico})
endfunction()
