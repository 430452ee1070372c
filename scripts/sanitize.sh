#!/usr/bin/env bash
# Core tests under sanitizers: ASan+UBSan for every core test, TSan for the
# threaded ones (label "threads"). Usage: scripts/sanitize.sh [asan|tsan|all]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
jobs=$(nproc)

run() {  # run <build-dir> <sanitizers> <ctest label regex> <all|tests>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRENVOLT_GUI=OFF -DBRENVOLT_BENCH=OFF \
        -DBRENVOLT_SANITIZE="$2" >/dev/null
  if [ "$4" = all ]; then
    cmake --build "$1" -j "$jobs"
  else
    # Only the programs of the tests that run, and what they depend on: test
    # "folder.stem" is built by target "test_folder_stem". (Script tests have
    # no target of their own: the labels built this way hold none.)
    local targets
    targets=$(ctest --test-dir "$1" -N -L "$3" |
      sed -n 's/^ *Test *#[0-9]*: \([a-z0-9_]*\)\.\([a-z0-9_]*\)$/test_\1_\2/p')
    [ -n "$targets" ] || { echo "sanitize.sh: no test has the label $3" >&2; return 1; }
    # shellcheck disable=SC2086
    cmake --build "$1" -j "$jobs" --target $targets
  fi
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -L "$3"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

case $which in
  asan|all) run build-asan address,undefined core all ;;&
  tsan|all) run build-tsan thread threads tests ;;
  asan) ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
