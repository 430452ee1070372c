#!/bin/sh
# scripts/check-layers.sh: the tree as it is passes, and each kind of wrong
# include planted in a copy of the sources is found and named.
# Usage: check_layers_test.sh <source root>
set -u
root=$1
check=$root/scripts/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if ! out=$("$check" "$root" 2>&1); then
  echo "$out"
  fail "the tree itself breaks a layer rule"
fi

# A copy of the sources (headers and sources only) for each planted fault.
copy() {
  rm -rf "$work/src" && mkdir "$work/src"
  (cd "$root" && find . -path ./tests -prune -o -path ./bench -prune -o -path ./fuzz -prune -o \
     -path './build*' -prune -o -path ./.git -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
   xargs cp --parents -t "$work/src")
}

# file | line planted | what the report must say
while IFS='|' read -r file line expect; do
  copy
  printf '%s\n' "$line" >>"$work/src/$file"
  if out=$("$check" "$work/src" 2>&1); then
    fail "$file with '$line' passed"
  elif ! printf '%s\n' "$out" | grep -q "^$file:[0-9]*: .*$expect"; then
    echo "$out"
    fail "$file with '$line': no report naming $file and '$expect'"
  fi
done <<'PLANTS'
journal/journal_event.h|#include "monitor/poll_thread.h"|journal may not include monitor/poll_thread.h
sim/simulator.h|#include "device/modbus_client.h"|sim may not include device/modbus_client.h
bridge/payloads.h|#include "tools/brenvoltctl_format.h"|bridge may not include tools/brenvoltctl_format.h
protocol/register_map.h|#include "platform/tick.h"|protocol may not include platform/tick.h
device/state_model.h|#include <QString>|core code and may not include Qt
tools/fenk_pack.cpp|#include <unistd.h>|only platform/ includes the system header
monitor/poll_thread.cpp|#include <sys/ioctl.h>|only platform/ includes the system header
PLANTS

# A new source folder must be given its place on purpose.
copy
mkdir "$work/src/gadgets" && echo '#pragma once' >"$work/src/gadgets/gadget.h"
if out=$("$check" "$work/src" 2>&1) || ! printf '%s\n' "$out" | grep -q '^gadgets: a source folder without a layer rule'; then
  echo "$out"
  fail "a folder without a rule went unnoticed"
fi

[ "$failures" -eq 0 ] && echo "check_layers_test: passed" && exit 0
exit 1
