#!/usr/bin/env bash
# The Debian packages, built from debian/ with Debian's own tools:
#   brenvolt         the window programs (amd64 only)
#   brenvolt-bridge  the MQTT bridge as a service, no Qt
#   brenvolt-tools   brenvoltctl, fenk-pack, brenvolt-sim, no Qt
#
#   scripts/package.sh build [amd64|arm64]...  the packages (both by default):
#       amd64 in build-pkg/, arm64 (cross-built, bridge and tools only)
#       in build-pkg-arm64/
#   scripts/package.sh check [amd64|arm64]...  build, then for each
#       architecture: the core tests of the arm64 build under qemu, and
#       tests/packaging/package_test.sh (lintian, no Qt, manual pages,
#       completion, install, upgrade, remove and purge in a throwaway root)
#
# Each build works on a copy of the tree's files (tracked and new, as they
# are now) in <build folder>/src, keeping its compiled objects between runs.
# The Debian packages it needs are installed first (apt-get, as root).
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/..
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
log_tag="package.sh"
. scripts/lib.sh
. scripts/packages.sh
action=${1:-build}
shift || true
case "$action" in build | check) ;; *)
  echo "usage: scripts/package.sh [build|check] [amd64|arm64]..." >&2
  exit 2
  ;;
esac
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64)
for arch in "${arches[@]}"; do
  case "$arch" in amd64 | arm64) ;; *)
    warn "no build for $arch"
    exit 2
    ;;
  esac
done
if [ "$(dpkg --print-architecture)" != amd64 ]; then
  warn "builds on amd64 only"
  exit 2
fi
jobs=${JOBS:-2}

# --- tools -----------------------------------------------------------------
# The build's own (debian/control), the checks', and for arm64 Debian's cross
# toolchain, the target's libraries (multiarch) and qemu (scripts/packages.sh).
# The arm64 ones are of a foreign architecture: dpkg has to know it first.
need=("${packages_packaging[@]}")
if [[ " ${arches[*]} " == *" amd64 "* ]]; then
  need+=("${packages_packaging_amd64[@]}")
fi
if [[ " ${arches[*]} " == *" arm64 "* ]]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  need+=("${packages_packaging_arm64[@]}")
fi
apt_install "${need[@]}"

# --- one version -----------------------------------------------------------
# The project's version in CMake is the packages' version; the changelog's
# newest entry has to be for it.
version=$(sed -n 's/^project(Brenvolt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$changelog" ]; then
  warn "CMakeLists.txt says version $version, debian/changelog's newest entry $changelog:"
  echo "  add an entry for $version (dch -v $version)" >&2
  exit 1
fi

# --- build -----------------------------------------------------------------
# copy_tree DIR: the tree's files into DIR/src; the build folder inside it
# (obj-*) stays, so that a second run compiles only what changed. A file
# whose content changed is written anew with the time of the copy (its own
# time may be older than the object built from its last version); the
# others keep the time they had in DIR/src.
copy_tree() {
  local src=$1/src new=$1/src.new f
  rm -rf "$new"
  mkdir -p "$new" "$src"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$new"
  (cd "$new" && find . -type f -print0) | while IFS= read -r -d '' f; do
    if cmp -s "$new/$f" "$src/$f"; then
      touch -r "$src/$f" "$new/$f"
    else
      touch "$new/$f"
    fi
  done
  find "$src" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
  (cd "$new" && tar -cf - .) | tar -xf - -C "$src"
  rm -rf "$new"
}

# The core libraries' tests that the arm64 build runs under qemu: the layers
# every program stands on, where byte order, alignment, type sizes, serial
# devices, threads and the journal's records differ between the machines.
# Not the rest: their tests start our programs as child processes, which
# needs qemu registered with the kernel (binfmt_misc, a change to the whole
# machine), and some ask the pseudo-terminal for its exclusive mode
# (TIOCGEXCL), which qemu's user mode does not pass on.
# ARM64_TESTS="modbus" picks fewer for a quick local run.
read -ra arm64_tests <<<"${ARM64_TESTS:-platform settings protocol transport device journal}"

build() {
  local arch=$1 dir
  if [ "$arch" = amd64 ]; then dir=$root/build-pkg; else dir=$root/build-pkg-arm64; fi
  say "building the $arch packages in ${dir#"$root"/}"
  copy_tree "$dir"
  rm -f "$dir"/*.deb "$dir"/*.buildinfo "$dir"/*.changes
  local t0=$SECONDS
  if [ "$arch" = amd64 ]; then
    # The tests of this build are scripts/test.sh's.
    (cd "$dir/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
      nice -n 19 dpkg-buildpackage -b -uc -us -nc >"$dir/build.log" 2>&1) ||
      { tail -50 "$dir/build.log"; return 1; }
  else
    # Cross: no windows, no Qt. The tests are built beside the programs but
    # not packaged; -d because the build dependencies are those of the
    # cross toolchain and multiarch libraries installed above.
    (cd "$dir/src" && DEB_BUILD_OPTIONS="parallel=$jobs" \
      nice -n 19 dpkg-buildpackage -B -aarm64 -Ppkg.brenvolt.nogui,cross -d -uc -us -nc \
      >"$dir/build.log" 2>&1) || { tail -50 "$dir/build.log"; return 1; }
  fi
  say "$arch built in $((SECONDS - t0)) s:"
  local deb
  for deb in "$dir"/*.deb; do echo "$(du -k "$deb" | cut -f1)K ${deb##*/}"; done
}

# Runs the chosen core tests of the arm64 build under qemu.
arm64_core_tests() {
  local obj=$root/build-pkg-arm64/src/obj-aarch64-linux-gnu regex t0=$SECONDS
  regex="^($(IFS='|'; echo "${arm64_tests[*]}"))\\."
  say "arm64 core tests under qemu (${arm64_tests[*]})"
  local targets
  mapfile -t targets < <(ctest --test-dir "$obj" -N -R "$regex" | sed -n 's/^ *Test *#[0-9]*: \([a-z_]*\)\.\([a-z_]*\)$/test_\1_\2/p')
  if [ ${#targets[@]} -eq 0 ]; then
    warn "no arm64 tests found"
    return 1
  fi
  nice -n 19 cmake --build "$obj" -j "$jobs" --target "${targets[@]}" >"$root/build-pkg-arm64/tests-build.log" 2>&1 ||
    { tail -50 "$root/build-pkg-arm64/tests-build.log"; return 1; }
  if ! ctest --test-dir "$obj" -R "$regex" --output-on-failure -j "$jobs" --timeout 300 </dev/null; then
    say "arm64 core tests FAILED under qemu"
    return 1
  fi
  say "arm64 core tests in $((SECONDS - t0)) s"
}

for arch in "${arches[@]}"; do
  build "$arch"
done
[ "$action" = check ] || exit 0

status=0
for arch in "${arches[@]}"; do
  if [ "$arch" = arm64 ]; then
    arm64_core_tests || status=1
    tests/packaging/package_test.sh "$root/build-pkg-arm64" arm64 || status=1
  else
    tests/packaging/package_test.sh "$root/build-pkg" amd64 || status=1
  fi
done
exit $status
