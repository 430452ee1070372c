#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, fuzz and
# run (scripts/packages.sh: build and test). Idempotent: packages already
# present are skipped. Works as root or through sudo.
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/..
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
log_tag="install-deps"
# shellcheck source=lib.sh
. "$here/lib.sh"
# shellcheck source=packages.sh
. "$here/packages.sh"

packages=("${packages_build[@]}" "${packages_test[@]}")
installed=0
for p in "${packages[@]}"; do
  if package_installed "$p"; then installed=$((installed + 1)); fi
done
if [ "$installed" -eq ${#packages[@]} ]; then
  say "all ${#packages[@]} packages are installed"
  exit 0
fi
apt_install "${packages[@]}"
