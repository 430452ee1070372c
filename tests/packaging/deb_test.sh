#!/bin/sh
# The Debian package as cpack builds it from this build folder: it holds the
# bridge, its systemd unit (whose program and configuration are the package's
# own) and its sample configuration as a conffile that only root and its
# group may read; it depends on libmosquitto; its maintainer scripts are there.
# Usage: deb_test.sh <build folder>
set -eu
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed: skipped"
        exit 77
    fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
deb=$(ls "$out"/*.deb)
dpkg-deb -c "$deb" >"$out/contents"
dpkg-deb -e "$deb" "$out/control"
dpkg-deb -x "$deb" "$out/root"
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
# "mode owner path" of a file in the package, "" when it is not there.
entry() {
    awk -v p="./${1#/}" '$6 == p { print $1, $2 }' "$out/contents"
}

unit=/lib/systemd/system/brenvolt-bridge.service
config=/etc/brenvolt/bridge.ini
[ "$(entry "$unit")" = "-rw-r--r-- root/root" ] || fail "$unit: '$(entry "$unit")'"
[ "$(entry "$config")" = "-rw-r----- root/root" ] || fail "$config: '$(entry "$config")'"
grep -qx "$config" "$out/control/conffiles" 2>/dev/null || fail "$config is not a conffile"

# What the unit starts is in the package, with the packaged configuration.
exec_start=$(sed -n 's/^ExecStart=//p' "$out/root$unit")
program=${exec_start%% *}
[ "$(entry "$program")" = "-rwxr-xr-x root/root" ] || fail "the unit starts '$program': '$(entry "$program")'"
case " $exec_start " in
    *" --config $config "*) ;;
    *) fail "the unit does not read $config: $exec_start" ;;
esac

grep -q '^Depends:.*libmosquitto1' "$out/control/control" || fail "no libmosquitto1 in: $(grep '^Depends:' "$out/control/control")"
for script in postinst prerm postrm; do
    [ -x "$out/control/$script" ] || fail "no executable $script"
done
if [ "$failed" != 0 ]; then
    cat "$out/contents"
    exit 1
fi
echo "ok: $(basename "$deb")"
