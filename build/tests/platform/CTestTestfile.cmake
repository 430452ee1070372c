# CMake generated Testfile for 
# Source directory: /work/main/tests/platform
# Build directory: /work/main/build/tests/platform
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[platform.tick_test]=] "/work/main/build/tests/platform/test_platform_tick_test")
set_tests_properties([=[platform.tick_test]=] PROPERTIES  ENVIRONMENT "HOME=/work/main/build/tests/platform/home/tick_test;XDG_DATA_HOME=/work/main/build/tests/platform/home/tick_test/.local/share;XDG_CONFIG_HOME=/work/main/build/tests/platform/home/tick_test/.config;XDG_RUNTIME_DIR=/work/main/build/tests/platform/home/tick_test/run;BRENVOLT_TEST_HOME=/work/main/build/tests/platform/home/tick_test" LABELS "platform;core" TIMEOUT "300" _BACKTRACE_TRIPLES "/work/main/cmake/BrenvoltTargets.cmake;40;add_test;/work/main/tests/platform/CMakeLists.txt;1;brenvolt_tests;/work/main/tests/platform/CMakeLists.txt;0;")
