# Helpers that keep the per-folder CMake files short.

# brenvolt_core_library(<name> [SOURCES <files...>] [SYSTEM <stems...>] [DEPS <libs...>])
# A static library of the sources the calling folder lists; headers are
# included by folder ("platform/tick.h"), so the source root is the include
# root. A SYSTEM stem is built from <stem>_posix.cpp or <stem>_win32.cpp,
# whichever fits the target system. With no sources the library is a header
# library.
function(brenvolt_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SYSTEM;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  foreach(stem ${ARG_SYSTEM})
    if(WIN32)
      list(APPEND sources ${stem}_win32.cpp)
    else()
      list(APPEND sources ${stem}_posix.cpp)
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# brenvolt_window_program(<program> LIBRARY <lib> SOURCES <files...> DEPS <libs...>)
# A window program: its windows as the library <lib> (Qt, moc on), which the
# window tests link, and the program from main.cpp beside them, with its
# icon, installed, and Qt's Russian catalogue beside it on Windows.
function(brenvolt_window_program program)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES;DEPS" ${ARGN})
  set(CMAKE_AUTOMOC ON)
  add_library(${ARG_LIBRARY} STATIC ${ARG_SOURCES})
  target_link_libraries(${ARG_LIBRARY} PUBLIC ${ARG_DEPS})
  add_executable(${program} WIN32 main.cpp)
  target_link_libraries(${program} PRIVATE ${ARG_LIBRARY})
  # Built into the program's folder (build/monitor/brenvolt), where scripts
  # and tests find it, with Qt's catalogue beside it on Windows.
  get_filename_component(out ${CMAKE_CURRENT_BINARY_DIR} DIRECTORY)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${out})
  brenvolt_windows_icon(${program})
  install(TARGETS ${program} RUNTIME DESTINATION bin)
  if(WIN32 AND BRENVOLT_QTBASE_RU_QM)
    configure_file(${BRENVOLT_QTBASE_RU_QM} ${out}/translations/qtbase_ru.qm COPYONLY)
  endif()
endfunction()

# brenvolt_tests(LIBS <libs...> [LABELS <labels...>] [THREADED <stems...>] [OFFSCREEN])
# One test program per *_test.cpp in the calling folder, registered with CTest
# under <folder>.<file>. Every test runs with HOME and the XDG folders pointed
# at a private temporary folder so no test can touch the user's own files.
# Tests named in THREADED also get the label "threads" (the TSan pass runs them).
# OFFSCREEN: window tests, run on Qt's offscreen platform.
function(brenvolt_tests)
  cmake_parse_arguments(ARG "OFFSCREEN" "" "LIBS;LABELS;THREADED" ${ARGN})
  set(environment)
  if(ARG_OFFSCREEN)
    list(APPEND environment QT_QPA_PLATFORM=offscreen)
    # Wine keeps the QT_ variables for its own side and hands a Windows
    # program the WINE-prefixed one under the plain name instead. On Windows
    # the offscreen platform takes its fonts from one folder (QT_QPA_FONTDIR)
    # instead of fontconfig: the same DejaVu fonts the Linux tests get.
    if(WIN32)
      list(APPEND environment WINEQT_QPA_PLATFORM=offscreen)
      find_path(BRENVOLT_OFFSCREEN_FONTS DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu
                NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      if(BRENVOLT_OFFSCREEN_FONTS)
        list(APPEND environment WINEQT_QPA_FONTDIR=Z:${BRENVOLT_OFFSCREEN_FONTS})
      endif()
    endif()
  endif()
  # The folder below tests/ names the tests: tests/monitor/ui gives monitor_ui.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder ${folder})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target test_${folder}_${stem})
    # Tests built on POSIX facilities only are left out of a Windows build,
    # each named with its reason in skipped-tests.txt.
    if(WIN32 AND DEFINED BRENVOLT_WINDOWS_SKIP_${folder}.${stem})
      file(APPEND ${PROJECT_BINARY_DIR}/skipped-tests.txt
           "${folder}.${stem}: ${BRENVOLT_WINDOWS_SKIP_${folder}.${stem}}\n")
      continue()
    endif()
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} brenvolt_test_support GTest::gtest GTest::gmock)
    # A static Qt links only the system's own platform plugin by itself; the
    # window tests run offscreen.
    if(WIN32 AND "Qt6::Test" IN_LIST ARG_LIBS AND TARGET Qt6::QOffscreenIntegrationPlugin)
      qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    endif()
    set(home ${CMAKE_CURRENT_BINARY_DIR}/home/${stem})
    set(labels ${folder} ${ARG_LABELS})
    if(stem IN_LIST ARG_THREADED)
      list(APPEND labels threads)
    endif()
    add_test(NAME ${folder}.${stem} COMMAND ${target})
    set_tests_properties(${folder}.${stem} PROPERTIES
      LABELS "${labels}"
      TIMEOUT 300
      ENVIRONMENT "HOME=${home};XDG_DATA_HOME=${home}/.local/share;XDG_CONFIG_HOME=${home}/.config;XDG_RUNTIME_DIR=${home}/run;BRENVOLT_TEST_HOME=${home}")
    if(environment)
      set_property(TEST ${folder}.${stem} APPEND PROPERTY ENVIRONMENT ${environment})
    endif()
  endforeach()
endfunction()

# brenvolt_qt_catalogue()
# Windows: puts Qt's Russian catalogue in translations/ of the calling
# folder's build output, where the programs and tests built there find it.
function(brenvolt_qt_catalogue)
  if(WIN32 AND BRENVOLT_QTBASE_RU_QM)
    configure_file(${BRENVOLT_QTBASE_RU_QM} ${CMAKE_CURRENT_BINARY_DIR}/translations/qtbase_ru.qm COPYONLY)
  endif()
endfunction()
