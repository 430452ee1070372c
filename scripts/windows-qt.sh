#!/usr/bin/env bash
# Builds a static Qt 6 for x86_64-w64-mingw32 from Debian's own qt6-base
# source (6.4.2) once, into a cache folder outside the source tree, and prints
# the folder it is installed in. A later run with the same recipe (this file)
# reuses it. Needs root for apt-get (or sudo).
#
#   scripts/windows-qt.sh            build if needed, print the install prefix
#   BRENVOLT_WINDOWS_CACHE=DIR ...   cache folder (default /var/cache/brenvolt-windows)
#   JOBS=N                           parallel jobs (default: all cores)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${BRENVOLT_WINDOWS_CACHE:-/var/cache/brenvolt-windows}
recipe=$(sha256sum "$here/windows-qt.sh" | cut -c1-12)
prefix=$cache/qt6-mingw-$recipe
jobs=${JOBS:-$(nproc)}

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

say() { echo "windows-qt: $*" >&2; }
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

need=(dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
      binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${missing[@]}" >&2
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/qt6-work.XXXXXX")
cleanup() { rm -rf "$work"; "${sudo[@]}" rm -f /etc/apt/sources.list.d/brenvolt-qt6-src.sources; }
trap cleanup EXIT

# The source of the very Qt the host tools come from, through a deb-src entry
# for the same archive that lives only as long as this script.
version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
say "fetching the source of qt6-base $version"
"${sudo[@]}" tee /etc/apt/sources.list.d/brenvolt-qt6-src.sources >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq >&2
(cd "$work" && apt-get source -qq "qt6-base=$version" >&2)
"${sudo[@]}" rm -f /etc/apt/sources.list.d/brenvolt-qt6-src.sources
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq >&2 || true
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$src" ] || { say "no source folder after apt-get source"; exit 1; }

# Only what the two window programs and their tests use: Core, Gui, Widgets
# and Test, the windows and offscreen platforms and the Vista style. The
# features switched off below are whole classes nobody here calls (image
# formats other than PNG, documents, MDI, undo, dialogs we never show); each
# costs compile time on every fresh machine. The Vista style includes the
# input dialog's, the dock widget's and the command link button's headers
# whatever the features say: those three stay.
say "configuring (static, Release) into $prefix"
rm -rf "$prefix"
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
  -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 \
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DINPUT_opengl=no -DFEATURE_opengl=OFF \
  -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF \
  -DFEATURE_tabletevent=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
  -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_movie=OFF \
  -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF \
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF \
  -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF \
  -DFEATURE_mdiarea=OFF -DFEATURE_toolbox=OFF -DFEATURE_columnview=OFF \
  -DFEATURE_undocommand=OFF -DFEATURE_undostack=OFF -DFEATURE_undogroup=OFF -DFEATURE_undoview=OFF \
  -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF \
  -DFEATURE_errormessage=OFF -DFEATURE_wizard=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF \
  -DFEATURE_keysequenceedit=OFF -DFEATURE_fontcombobox=OFF \
  >"$work/configure.log" 2>&1 \
  || { tail -n 40 "$work/configure.log" >&2; exit 1; }

say "building with $jobs jobs"
start=$(date +%s)
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 \
  || { tail -n 60 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 \
  || { tail -n 40 "$work/install.log" >&2; exit 1; }
touch "$prefix/.complete"
say "built in $(( $(date +%s) - start )) s: $(du -sh "$prefix" | cut -f1)"
# Older recipes' builds are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -name 'qt6-mingw-*' ! -path "$prefix" -exec rm -rf {} +
echo "$prefix"
