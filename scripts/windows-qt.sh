#!/usr/bin/env bash
# Builds a static Qt 6 for x86_64-w64-mingw32 from Debian's own qt6-base
# source (6.4.2) once, into a cache folder outside the source tree, and prints
# the folder it is installed in. A later run with the same recipe
# (scripts/windows/qt-recipe.sh) reuses it. Needs root for apt-get (or sudo).
#
#   scripts/windows-qt.sh            build if needed, print the install prefix
#   BRENVOLT_WINDOWS_CACHE=DIR ...   cache folder (else $XDG_CACHE_HOME/brenvolt-windows,
#                                    else /var/cache/brenvolt-windows)
#   JOBS=N                           parallel jobs (default: all cores)
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/..
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
log_tag="windows-qt"
# shellcheck source=lib.sh
. "$here/lib.sh"
# shellcheck source=packages.sh
. "$here/packages.sh"
# shellcheck source=windows/qt-recipe.sh
. "$here/windows/qt-recipe.sh"
# What this script answers is the folder on stdout: everything else goes to stderr.
say() { warn "$@"; }

cache=$(windows_cache_dir)
recipe=$(sha256sum "$here/windows/qt-recipe.sh" | cut -c1-12)
prefix=$cache/qt6-mingw-$recipe
# Until the recipe had a file of its own its key was the hash of this whole
# script; the build that key names was made by the very recipe a88b824219ae
# is, and a machine that holds it (CI's) need not spend 13 minutes again.
if [ "$recipe" = a88b824219ae ] && [ -f "$cache/qt6-mingw-ec3b24020d12/.complete" ]; then
  prefix=$cache/qt6-mingw-ec3b24020d12
fi
jobs=${JOBS:-$(nproc)}

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

apt_install "${packages_windows_qt[@]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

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
Suites: $qt_source_suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq >&2
(cd "$work" && apt-get source -qq "qt6-base=$version" >&2)
"${sudo[@]}" rm -f /etc/apt/sources.list.d/brenvolt-qt6-src.sources
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq >&2 || true
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$src" ] || die "no source folder after apt-get source"

say "configuring (static, Release) into $prefix"
rm -rf "$prefix"
cmake -S "$src" -B "$work/build" -G Ninja "${qt_configure_args[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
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
