#!/usr/bin/env bash
# Builds the programs for 64-bit Windows with mingw-w64 and runs their tests
# under Wine, headless.
#   scripts/windows.sh build   the core, brenvolt.exe, dunmeral.exe,
#                              brenvolt-sim.exe, brenvoltctl.exe, fenk-pack.exe
#                              and the tests, in build-windows/ (the first run
#                              also builds a static Qt: about 13 minutes on two idle cores)
#   scripts/windows.sh test    build, then run the tests under Wine, then
#                              the screenshots
#   scripts/windows.sh package build, then make the installer
#                              build-windows/brenvolt-<version>-win64.exe
#                              (CPack, NSIS) and check it under Wine
#                              (scripts/windows-installer-check.sh)
#   scripts/windows.sh screenshots  build, then show the window programs
#                              under Wine on Xvfb against the stand-in
#                              controller (scripts/windows-screens.sh)
# GoogleTest and SQLite are cross-built once into a cache folder outside the
# tree ($BRENVOLT_WINDOWS_CACHE, else $XDG_CACHE_HOME/brenvolt-windows when
# set, else /var/cache/brenvolt-windows), and rebuilt only when their recipe
# (scripts/windows/libraries.sh) changes. The Wine prefix lives there too,
# unless $BRENVOLT_WINE_PREFIX names another. The steps are in scripts/windows/.
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/..
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
action=${1:-build}
case "$action" in build | test | package | screenshots) ;; *)
  echo "usage: scripts/windows.sh [build|test|package|screenshots]" >&2
  exit 2
  ;;
esac

log_tag="windows.sh"
. scripts/lib.sh
. scripts/packages.sh
. scripts/windows/tools.sh
. scripts/windows/libraries.sh
. scripts/windows/build.sh
. scripts/windows/wine.sh
. scripts/windows/checks.sh

cache=$(windows_cache_dir)
mkdir -p "$cache"
prefix=$cache/prefix
build=$root/build-windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-2}

windows_tools "$action"
windows_libraries
windows_qt
windows_build
case "$action" in
  build) exit 0 ;;
  package) windows_package ;;
  screenshots) exec "$root/scripts/windows-screens.sh" "$build" "$cache" ;;
esac

status=0
windows_wine_start
windows_com_pairs
windows_ctest
windows_check_fenk_pack
windows_check_ctl_tcp
windows_check_ctl_com
windows_check_screens
exit $status
