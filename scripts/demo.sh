#!/usr/bin/env bash
# Builds and runs the main job: the monitor against the stand-in controller on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/monitor/brenvolt ] || [ ! -x build/sim/brenvolt-sim ]; then
  echo "demo: the monitor and the stand-in controller are not built yet" >&2
  exit 1
fi
