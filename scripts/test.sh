#!/usr/bin/env bash
# Builds everything and runs all tests. Usage: scripts/test.sh [build-dir]
# Extra CMake options may be passed in CMAKE_ARGS, extra CTest options in CTEST_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
