#!/bin/sh
# The package's install script makes the updater's shared folder the way the
# programs rely on: group dialout (where that group exists), set-group-id and
# sticky, so no member can replace or remove another member's files. It runs
# against a private /var/lib in a mount namespace of its own.
set -eu
postinst=$1
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
    echo "needs root and mount namespaces: skipped"
    exit 77
fi
expected_group=root
if getent group dialout >/dev/null; then expected_group=dialout; fi
got=$(unshare -m sh -c '
    mount -t tmpfs brenvolt-test /var/lib
    sh "$1" configure
    stat -c "%a %G" /var/lib/Dunmeral
    chmod 0755 /var/lib/Dunmeral
    sh "$1" configure
    stat -c "%a" /var/lib/Dunmeral
' sh "$postinst")
want="3775 $expected_group
3775"
if [ "$got" != "$want" ]; then
    echo "expected:"; echo "$want"; echo "got:"; echo "$got"
    exit 1
fi
