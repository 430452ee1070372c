#!/bin/sh
# The package's install script, run against a private /var/lib, /run and a
# copy-on-write /etc in a mount namespace of its own:
# - the updater's shared folder: group dialout (where that group exists),
#   set-group-id and sticky, so no member can replace or remove another
#   member's files;
# - the bridge's system user "brenvolt" (group brenvolt, and dialout for the
#   serial ports, no login), its configuration given to that group unless an
#   administrator chose otherwise, and the service left disabled with a word
#   on what to do first.
set -eu
postinst=$1
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
    echo "needs root and mount namespaces: skipped"
    exit 77
fi
expected_group=root
bridge_groups=brenvolt
if getent group dialout >/dev/null; then
    expected_group=dialout
    bridge_groups="brenvolt dialout"
fi
if getent passwd brenvolt >/dev/null; then
    echo "this machine has a user brenvolt already: skipped"
    exit 77
fi
status=0
got=$(unshare -m sh -c '
    set -e
    mount -t tmpfs brenvolt-test /var/lib
    mount -t tmpfs brenvolt-test /run
    mount -t tmpfs brenvolt-test /mnt
    mkdir /mnt/upper /mnt/work
    if ! mount -t overlay overlay -o lowerdir=/etc,upperdir=/mnt/upper,workdir=/mnt/work /etc; then
        echo "no overlay file system for /etc: skipped"
        exit 77
    fi
    mkdir -p /etc/brenvolt
    printf "[Broker]\n" >/etc/brenvolt/bridge.ini
    chmod 0640 /etc/brenvolt/bridge.ini
    sh "$1" configure
    stat -c "%a %G" /var/lib/Dunmeral
    echo "groups: $(id -nG brenvolt)"
    getent passwd brenvolt | awk -F: "{ print (\$3 < 1000 ? \"system\" : \"user\"), \$6, \$7 }"
    stat -c "%a %U %G" /etc/brenvolt/bridge.ini
    test ! -e /etc/systemd/system/multi-user.target.wants/brenvolt-bridge.service && echo "not enabled"
    # An upgrade: nothing to say, nothing changed; the administrator s own
    # mode and group stay.
    chmod 0755 /var/lib/Dunmeral
    chmod 0600 /etc/brenvolt/bridge.ini
    chgrp root /etc/brenvolt/bridge.ini
    sh "$1" configure 1.0.0.0
    stat -c "%a" /var/lib/Dunmeral
    stat -c "%a %U %G" /etc/brenvolt/bridge.ini
    echo "groups: $(id -nG brenvolt)"
' sh "$postinst") || status=$?
if [ "$status" = 77 ]; then
    echo "$got"
    exit 77
fi
want="brenvolt-bridge is installed but not enabled: edit /etc/brenvolt/bridge.ini, then run
    systemctl enable --now brenvolt-bridge
3775 $expected_group
groups: $bridge_groups
system /nonexistent /usr/sbin/nologin
640 root brenvolt
not enabled
3775
600 root root
groups: $bridge_groups"
if [ "$status" != 0 ] || [ "$got" != "$want" ]; then
    echo "status $status; expected:"; echo "$want"; echo "got:"; echo "$got"
    exit 1
fi
