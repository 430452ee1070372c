# shellcheck shell=bash disable=SC2034,SC2154
# scripts/windows.sh: the static Qt, the project, the installer.
# The globals are windows.sh's: root, cache, prefix, build, toolchain,
# jobs, status.

# Qt for Windows, static, built once (scripts/windows-qt.sh).
windows_qt() {
  local qt
  qt=$(BRENVOLT_WINDOWS_CACHE=$cache JOBS=$jobs "$root/scripts/windows-qt.sh")
  export BRENVOLT_WINDOWS_QT=$qt
}

# The project, in $build, against the libraries in $prefix; ccache when
# there is one (also for the native build of the checks: $launcher).
launcher=()
windows_build() {
  export BRENVOLT_WINDOWS_PREFIX=$prefix
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBRENVOLT_GUI=ON -DBRENVOLT_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# The installer (CPack, NSIS), then its check under Wine, whose exit code is
# the script's.
windows_package() {
  local version installer
  (cd "$build" && cpack -G NSIS >/dev/null)
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  installer=$build/brenvolt-$version-win64.exe
  say "made $installer ($(du -k "$installer" | cut -f1) KiB)"
  BRENVOLT_WINDOWS_CACHE=$cache exec "$root/scripts/windows-installer-check.sh" "$installer" "$version"
}
