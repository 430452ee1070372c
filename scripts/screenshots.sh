#!/usr/bin/env bash
# Pictures for a reviewer: the main windows in each status and every dialog
# under every skin. Builds the screenshot tests (every test program named
# *screenshots_test) and runs them under Xvfb, a real X server, when it is
# installed, else on Qt's offscreen platform (SCREENSHOTS_PLATFORM=offscreen
# forces that). The PNG files land in build/screenshots/ (BUILD_DIR names
# another build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja >/dev/null
# Only the screenshot tests and what they need.
mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\(test_[a-z_]*screenshots_test\): .*/\1/p')
if [ ${#targets[@]} -eq 0 ]; then
  echo "screenshots: no screenshot tests in this build" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

shots=$build/screenshots
rm -rf "$shots"
mkdir -p "$shots"

# The tests never see the user's own folders.
home=$(mktemp -d /tmp/brenvolt-shots.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
export BRENVOLT_TEST_HOME=$home
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

programs=()
for t in "${targets[@]}"; do
  programs+=("$(find "$build/tests" -name "$t" -type f -perm -u+x | head -1)")
done

wrap=()
if [ "${SCREENSHOTS_PLATFORM:-}" != offscreen ] && command -v xvfb-run >/dev/null 2>&1; then
  wrap=(xvfb-run -a -s "-screen 0 1600x1200x24")
  export QT_QPA_PLATFORM=xcb
  echo "screenshots: under Xvfb"
else
  export QT_QPA_PLATFORM=offscreen
  echo "screenshots: on Qt's offscreen platform"
fi

failed=0
for p in "${programs[@]}"; do
  echo "screenshots: $p"
  set +e
  "${wrap[@]}" "$p" --gtest_brief=1 2>&1 | grep -v 'does not support setting window opacity'
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || failed=1
done

count=$(find "$shots" -name '*.png' | wc -l)
echo "screenshots: $count pictures in $shots"
[ "$failed" -eq 0 ] && [ "$count" -gt 0 ]
