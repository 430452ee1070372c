#!/usr/bin/env bash
# The Debian packages as a user gets them, from scripts/package.sh:
# - lintian finds no error and no warning in any of them; appstreamcli
#   (pedantic) and desktop-file-validate none in brenvolt's metadata;
# - brenvolt-bridge and brenvolt-tools need no Qt: not in their dependencies,
#   not among the libraries their programs load;
# - installed with dpkg into a throwaway root (an overlay over this system in
#   a mount namespace of its own; this system is never changed), with a
#   stand-in systemctl that records what the maintainer scripts ask of
#   systemd: the bridge's user, its configuration's mode, its unit installed
#   but not enabled nor started; the manual pages render without a warning
#   and list the options --help lists; completion of "brenvoltctl fl" gives
#   flash; the updater's shared folder (with the window programs);
# - an upgrade keeps the administrator's configuration, the enabled unit and
#   the user, and restarts the running bridge; a removal stops it and keeps
#   the user and the configuration; the purge leaves the system as it was.
# Usage: package_test.sh <folder with the .deb files> <amd64|arm64>
set -euo pipefail
debs=$(cd "$1" && pwd)
arch=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "package_test: needs root and mount namespaces" >&2
  exit 1
fi
shopt -s nullglob
files=("$debs"/*_"$arch".deb)
packages=(brenvolt-bridge brenvolt-tools)
[ "$arch" = amd64 ] && packages=(brenvolt "${packages[@]}")
failed=0
fail() {
  echo "FAIL ($arch): $*"
  failed=1
}
deb_of() {
  local f
  for f in "${files[@]}"; do
    case ${f##*/} in "$1"_*) echo "$f" ;; esac
  done
}
for p in "${packages[@]}"; do
  [ -n "$(deb_of "$p")" ] || { echo "FAIL ($arch): no $p package in $debs"; exit 1; }
done

# --- lintian, and what the packages depend on -------------------------------
for p in "${packages[@]}"; do
  deb=$(deb_of "$p")
  if out=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1); then
    echo "package_test ($arch): lintian $p: no error, no warning"
  else
    fail "lintian $p:"
    echo "$out"
  fi
  if [ "$p" != brenvolt ] && dpkg-deb -f "$deb" Depends | grep -qi 'qt'; then
    fail "$p depends on Qt: $(dpkg-deb -f "$deb" Depends)"
  fi
done

# --- the desktop's metadata, as the package installs it ----------------------
if [ "$arch" = amd64 ]; then
  tree=$(mktemp -d)
  dpkg-deb -x "$(deb_of brenvolt)" "$tree"
  metainfo=("$tree"/usr/share/metainfo/*.metainfo.xml)
  entries=("$tree"/usr/share/applications/*.desktop)
  [ ${#metainfo[@]} = 2 ] || fail "brenvolt installs ${#metainfo[@]} AppStream files, not 2"
  [ ${#entries[@]} = 2 ] || fail "brenvolt installs ${#entries[@]} desktop entries, not 2"
  if [ ${#metainfo[@]} -gt 0 ]; then
    # It passes a file with infos and pedantic hints: none is wanted either.
    if ! out=$(appstreamcli validate --pedantic --no-net "${metainfo[@]}" 2>&1) \
      || grep -qE '^[EWIP]: ' <<<"$out"; then
      fail "appstreamcli validate --pedantic:
$out"
    fi
  fi
  if [ ${#entries[@]} -gt 0 ]; then
    out=$(desktop-file-validate "${entries[@]}" 2>&1) || fail "desktop-file-validate:
$out"
    [ -z "$out" ] || fail "desktop-file-validate:
$out"
  fi
  rm -rf "$tree"
  [ "$failed" != 0 ] || echo "package_test ($arch): AppStream metadata and desktop entries valid"
fi

# --- a throwaway root --------------------------------------------------------
# An overlay over this system: a layer with the stand-in systemctl (and no
# policy-rc.d, which on a container forbids every service action) under the
# layer the test writes to, in a tmpfs of a mount namespace of its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Version 2 of each package, the same files, to upgrade to.
mkdir -p "$work/v2"
for p in "${packages[@]}"; do
  deb=$(deb_of "$p")
  dpkg-deb -R "$deb" "$work/v2/$p"
  sed -i 's/^Version: .*/&+upgrade/' "$work/v2/$p/DEBIAN/control"
  dpkg-deb -b "$work/v2/$p" "$work/v2/$p.deb" >/dev/null
  rm -rf "${work:?}/v2/$p"
  cp "$deb" "$work/v1-$p.deb"
done

set +e
unshare -m --propagation private bash "$here/package_root.sh" "$work" "$arch" "${packages[*]}"
status=$?
set -e
[ "$status" = 0 ] || failed=1
if [ "$failed" != 0 ]; then
  echo "package_test ($arch): FAILED"
  exit 1
fi
echo "package_test ($arch): passed"
