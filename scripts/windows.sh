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
# (this script) changes. The Wine prefix lives there too, unless
# $BRENVOLT_WINE_PREFIX names another.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
action=${1:-build}
case "$action" in build | test | package | screenshots) ;; *)
  echo "usage: scripts/windows.sh [build|test|package|screenshots]" >&2
  exit 2
  ;;
esac

if [ -n "${BRENVOLT_WINDOWS_CACHE:-}" ]; then
  cache=$BRENVOLT_WINDOWS_CACHE
elif [ -n "${XDG_CACHE_HOME:-}" ]; then
  cache=$XDG_CACHE_HOME/brenvolt-windows
else
  cache=/var/cache/brenvolt-windows
fi
mkdir -p "$cache"
prefix=$cache/prefix
build=$root/build-windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-2}

# --- tools ---------------------------------------------------------------
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || need+=(wine)
command -v tclsh >/dev/null || need+=(tcl)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
[ -d /usr/src/googletest ] || need+=(libgtest-dev)
command -v ninja >/dev/null || need+=(ninja-build)
# The programs' icons (cmake/WindowsIcon.cmake), and for the installer NSIS.
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
command -v icotool >/dev/null || need+=(icoutils)
if [ "$action" = package ] && ! command -v makensis >/dev/null; then need+=(nsis); fi
[ -f /usr/share/qt6/translations/qtbase_ru.qm ] || need+=(qt6-translations-l10n)  # Qt's Russian texts
command -v socat >/dev/null || need+=(socat)
# The screenshots: an X server, a window manager, a screen grab, fonts.
if [ "$action" = test ] || [ "$action" = screenshots ]; then
  command -v Xvfb >/dev/null || need+=(xvfb)
  command -v openbox >/dev/null || need+=(openbox)
  command -v xdotool >/dev/null || need+=(xdotool)
  command -v xprop >/dev/null || need+=(x11-utils)
  command -v import >/dev/null || need+=(imagemagick)
  command -v sqlite3 >/dev/null || need+=(sqlite3)
  [ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "windows.sh: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

# --- cross-built libraries, cached by recipe --------------------------------
# The recipe is the steps below (bump the version when changing them) and the
# toolchain file: a change to either rebuilds the libraries.
recipe=$( (echo "libraries 1: googletest from /usr/src, sqlite3 amalgamation -O2 threadsafe"
  cat "$toolchain" /usr/src/googletest/CMakeLists.txt) | sha256sum | cut -c1-16)
if [ "$(cat "$prefix/.recipe" 2>/dev/null)" != "$recipe" ]; then
  echo "windows.sh: cross-building GoogleTest and SQLite into $prefix"
  rm -rf "$prefix" "$cache/gtest-build"
  mkdir -p "$prefix/include" "$prefix/lib"
  cmake -S /usr/src/googletest -B "$cache/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$cache/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$cache/gtest-build" >/dev/null

  # SQLite: Debian's own source, its amalgamation made with the host tools.
  src=$cache/src
  mkdir -p "$src"
  if ! ls "$src"/sqlite3_*.orig.tar.xz >/dev/null 2>&1; then
    list=/etc/apt/sources.list.d/brenvolt-windows-src.sources
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$suite" >"$list"
    trap 'rm -f "$list"' EXIT
    apt-get update -q -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0 >/dev/null
    (cd "$src" && apt-get source -q --download-only sqlite3 >/dev/null)
    rm -f "$list"
    trap - EXIT
  fi
  tarball=$(ls "$src"/sqlite3_*.orig.tar.xz | head -n1)
  rm -rf "$src/sqlite"
  mkdir -p "$src/sqlite"
  tar xf "$tarball" -C "$src/sqlite" --strip-components=1
  (cd "$src/sqlite" && ./configure -q --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$src/sqlite/sqlite3.c" -o "$src/sqlite/sqlite3.o"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$src/sqlite/sqlite3.o"
  cp "$src/sqlite/sqlite3.h" "$prefix/include/"
  echo "$recipe" >"$prefix/.recipe"
fi

# --- Qt for Windows, static, built once (scripts/windows-qt.sh) -------------
qt=$(BRENVOLT_WINDOWS_CACHE=$cache JOBS=$jobs "$root/scripts/windows-qt.sh")
export BRENVOLT_WINDOWS_QT=$qt

# --- the project -----------------------------------------------------------
export BRENVOLT_WINDOWS_PREFIX=$prefix
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DBRENVOLT_GUI=ON -DBRENVOLT_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

if [ "$action" = package ]; then
  (cd "$build" && cpack -G NSIS >/dev/null)
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  installer=$build/brenvolt-$version-win64.exe
  echo "windows.sh: made $installer ($(du -k "$installer" | cut -f1) KiB)"
  BRENVOLT_WINDOWS_CACHE=$cache exec "$root/scripts/windows-installer-check.sh" "$installer" "$version"
fi
[ "$action" != screenshots ] || exec "$root/scripts/windows-screens.sh" "$build" "$cache"
[ "$action" = test ] || exit 0

# --- tests under Wine ----------------------------------------------------------
# BRENVOLT_WINE_PREFIX gives a run its own Wine prefix (its own COM port
# mapping and wineserver), for example when two trees are tested at once.
export WINEPREFIX=${BRENVOLT_WINE_PREFIX:-$cache/wine} WINEDEBUG=-all WINEARCH=win64
unset DISPLAY  # headless: no window may need an X server
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows.sh: creating the Wine prefix"
  wineboot --init >/dev/null 2>&1 || wine wineboot --init >/dev/null 2>&1
  wineserver -w
fi
work=$(mktemp -d)
pair_pids=()
cleanup() {
  for pid in "${pair_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pair_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Virtual null-modem pairs for the serial tests: two Linux pseudo-terminals
# joined by socat, each end given to Wine as a COM port. A Windows program
# cannot open a pseudo-terminal pair itself. Each pair is "port under test,
# device side", for example COM101 and COM102; the tests learn the pairs from
# BRENVOLT_COM_PAIRS and take each one for one test at a time. Wine's mount
# manager makes the COM links and the system's serial map
# (HARDWARE\DEVICEMAP\SERIALCOMM) from HKLM\Software\Wine\Ports when the
# wineserver starts, so the ports go there and the wineserver starts afresh.
pair_count=${BRENVOLT_COM_PAIR_COUNT:-4}
pairs=()
ports_reg=$work/ports.reg
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n' >"$ports_reg"
for i in $(seq 0 $((pair_count - 1))); do
  a=$((101 + 2 * i))
  b=$((a + 1))
  socat pty,raw,echo=0,link="$work/com$a" pty,raw,echo=0,link="$work/com$b" 2>>"$work/socat.log" &
  pair_pids+=($!)
  for _ in $(seq 1 100); do
    [ -L "$work/com$a" ] && [ -L "$work/com$b" ] && break
    sleep 0.05
  done
  if ! [ -L "$work/com$a" ] || ! [ -L "$work/com$b" ]; then
    echo "windows.sh: socat made no null-modem pair for COM$a and COM$b" >&2
    cat "$work/socat.log" >&2
    exit 1
  fi
  printf '"COM%s"="%s"\n"COM%s"="%s"\n' "$a" "$(readlink "$work/com$a")" "$b" "$(readlink "$work/com$b")" >>"$ports_reg"
  pairs+=("COM$a:COM$b")
done
wine regedit /S "$(winepath -w "$ports_reg" 2>/dev/null)" >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w
export BRENVOLT_COM_PAIRS=$(IFS=,; echo "${pairs[*]}")
echo "windows.sh: null-modem pairs (port under test:device side) $BRENVOLT_COM_PAIRS"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-} || status=1

echo "windows.sh: tests not built for Windows, with the reason:"
sed 's/^/  /' "$build/skipped-tests.txt"

# fenk-pack.exe must write the very bytes the Linux build writes.
native=$build/native
cmake -S . -B "$native" -G Ninja -DBRENVOLT_GUI=OFF -DBRENVOLT_TESTS=OFF -DBRENVOLT_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$native" -j "$jobs" --target fenk-pack >/dev/null
sample=$root/data/samples/brenvolt-sample.hex
"$native/tools/fenk-pack" build "$sample" -o "$work/linux.fenk"
wine "$build/tools/fenk-pack.exe" build "$sample" -o "$work/windows.fenk"
if cmp -s "$work/linux.fenk" "$work/windows.fenk"; then
  echo "windows.sh: fenk-pack.exe writes the same package as the Linux build"
else
  echo "windows.sh: FAILED: fenk-pack.exe and the Linux fenk-pack write different packages" >&2
  status=1
fi

# brenvoltctl.exe reads the stand-in controller, both under Wine, on loopback.
wine "$build/sim/brenvolt-sim.exe" --tcp 0 >"$work/sim.out" 2>&1 &
sim=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -n "$port" ] && timeout 60 wine "$build/tools/brenvoltctl.exe" --tcp "127.0.0.1:$port" state >"$work/state.out" 2>&1 &&
  grep -q '^версия ПО:' "$work/state.out"; then
  echo "windows.sh: brenvoltctl.exe read the state of brenvolt-sim.exe on 127.0.0.1:$port"
else
  echo "windows.sh: FAILED: brenvoltctl.exe could not read brenvolt-sim.exe" >&2
  cat "$work/sim.out" "$work/state.out" >&2 2>/dev/null || true
  status=1
fi
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true

# ...and over a null-modem pair: brenvolt-sim.exe on the device side,
# brenvoltctl.exe on the port under test.
under=${pairs[0]%%:*}
device=${pairs[0]##*:}
wine "$build/sim/brenvolt-sim.exe" --com "${device#COM}" >"$work/sim-com.out" 2>&1 &
sim=$!
for _ in $(seq 1 100); do
  grep -q '^listening com' "$work/sim-com.out" && break
  sleep 0.1
done
if timeout 60 wine "$build/tools/brenvoltctl.exe" --com "${under#COM}" state >"$work/state-com.out" 2>&1 &&
  grep -q '^версия ПО:' "$work/state-com.out"; then
  echo "windows.sh: brenvoltctl.exe read the state of brenvolt-sim.exe over $under and $device"
else
  echo "windows.sh: FAILED: brenvoltctl.exe could not read brenvolt-sim.exe over $under and $device" >&2
  cat "$work/sim-com.out" "$work/state-com.out" >&2 2>/dev/null || true
  status=1
fi
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
"$root/scripts/windows-screens.sh" "$build" "$cache" || status=1
exit $status
