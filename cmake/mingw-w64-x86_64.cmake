# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads,
# so std::thread and std::mutex work), runtime linked statically so the
# programs run without the compiler's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRENVOLT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRENVOLT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENVOLT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENVOLT_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BRENVOLT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 APIs (GetLocaleInfoEx, known folders, WSAPoll).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Libraries cross-built for Windows (GoogleTest, SQLite) live under one
# prefix outside the source tree; scripts/windows.sh names it.
if(DEFINED ENV{BRENVOLT_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{BRENVOLT_WINDOWS_PREFIX})
endif()
# The static Qt for Windows (scripts/windows-qt.sh), with the build machine's
# Qt as its host tools (moc, uic, rcc).
if(DEFINED ENV{BRENVOLT_WINDOWS_QT})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{BRENVOLT_WINDOWS_QT})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
# pkg-config must not offer the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} "$ENV{BRENVOLT_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
