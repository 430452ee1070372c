#!/bin/sh
# systemd's own check of the bridge's unit: no unknown key, no bad value.
# It insists that the program exists, so the copy it checks starts the one
# built here. Usage: unit_test.sh <unit file> <program>
set -eu
unit=$1
program=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: skipped"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|^ExecStart=/usr/bin/brenvolt-bridge |ExecStart=$program |" "$unit" >"$dir/brenvolt-bridge.service"
grep -q "^ExecStart=$program " "$dir/brenvolt-bridge.service" || { echo "no ExecStart of /usr/bin/brenvolt-bridge"; exit 1; }
# Warnings (an unknown key, a key in the wrong section) leave the status 0.
# The manual pages the unit names come with the package (checked by the
# package test), not with this build tree.
if ! systemd-analyze verify --man=no "$dir/brenvolt-bridge.service" >"$dir/out" 2>&1 || [ -s "$dir/out" ]; then
    cat "$dir/out"
    exit 1
fi
