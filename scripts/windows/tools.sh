# shellcheck shell=bash disable=SC2034,SC2154
# scripts/windows.sh: the Debian packages each action needs (scripts/packages.sh).
# The globals are windows.sh's: root, cache, prefix, build, toolchain,
# jobs, status.

# windows_tools ACTION
windows_tools() {
  local need=("${packages_windows[@]}")
  [ "$1" != package ] || need+=("${packages_windows_installer[@]}")
  if [ "$1" = test ] || [ "$1" = screenshots ]; then need+=("${packages_windows_screens[@]}"); fi
  apt_install "${need[@]}"
}
