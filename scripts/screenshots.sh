#!/usr/bin/env bash
# Pictures for a reviewer: the main windows in each status (the monitor's
# line page too: monitor-8-line*.png) and every dialog under every skin. Builds the screenshot tests (every test program named
# *screenshots_test) and runs them as real windows on a private Xvfb with
# openbox as the window manager, so frames and title bars are in the
# pictures; without Xvfb and openbox (or with SCREENSHOTS_PLATFORM=offscreen)
# on Qt's offscreen platform. The PNG files land in build/screenshots/
# (BUILD_DIR names another build folder).
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/..
set -euo pipefail
cd "$(dirname "$0")/.."
log_tag="screenshots"
. scripts/lib.sh
build=${BUILD_DIR:-build}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja >/dev/null
# Only the screenshot tests and what they need.
mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\(test_[a-z_]*screenshots_test\): .*/\1/p')
if [ ${#targets[@]} -eq 0 ]; then
  die "no screenshot tests in this build"
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

shots=$build/screenshots
rm -rf "$shots"
mkdir -p "$shots"

# The tests never see the user's own folders.
home=$(mktemp -d /tmp/brenvolt-shots.XXXXXX)
cleanup() {
  desktop_stop
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
export BRENVOLT_TEST_HOME=$home
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

programs=()
for t in "${targets[@]}"; do
  programs+=("$(find "$build/tests" -name "$t" -type f -perm -u+x | head -1)")
done

# A private X server on a free display with openbox on it, when both are
# installed and come up.
start_desktop() {
  command -v Xvfb >/dev/null 2>&1 && command -v openbox >/dev/null 2>&1 || return 1
  desktop_start 1600x1200 "$home"
}

if [ "${SCREENSHOTS_PLATFORM:-}" != offscreen ] && start_desktop; then
  export QT_QPA_PLATFORM=xcb
  say "under Xvfb ($DISPLAY) with openbox"
else
  export QT_QPA_PLATFORM=offscreen
  say "on Qt's offscreen platform"
fi

failed=0
for p in "${programs[@]}"; do
  say "$p"
  set +e
  "$p" --gtest_brief=1 2>&1 | grep -v 'does not support setting window opacity'
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || failed=1
done

count=$(find "$shots" -name '*.png' | wc -l)
say "$count pictures in $shots"
[ "$failed" -eq 0 ] && [ "$count" -gt 0 ]
