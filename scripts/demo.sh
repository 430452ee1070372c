#!/usr/bin/env bash
# The main job: builds everything, starts the stand-in controller on a loopback
# TCP port and the monitor connected to it through a settings file in a fresh
# data folder, and stops the controller when the monitor closes.
#   scripts/demo.sh            the monitor (brenvolt)
#   scripts/demo.sh updater    the updater (dunmeral), the controller in its boot
#                              loader and a sample update package to write
# Without a display the program runs offscreen for DEMO_SECONDS (default 10) as
# a smoke check.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-monitor}

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

for p in build/sim/brenvolt-sim build/monitor/brenvolt build/updater/dunmeral build/tools/fenk-pack; do
  if [ ! -x "$p" ]; then echo "demo: $p was not built" >&2; exit 1; fi
done

demo=$(mktemp -d /tmp/brenvolt-demo.XXXXXX)
export XDG_DATA_HOME=$demo/data XDG_CONFIG_HOME=$demo/config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

sim_args=(--tcp 0 --state "$demo/controller.state" --baud 19200)
if [ "$which" = updater ]; then sim_args+=(--boot); fi
coproc SIM { exec build/sim/brenvolt-sim "${sim_args[@]}"; }
sim_pid=$SIM_PID
cleanup() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

line=""
read -r -t 10 line <&"${SIM[0]}" || true
case $line in
  "listening tcp 127.0.0.1:"*) port=${line##*:} ;;
  *) echo "demo: the stand-in controller did not start: $line" >&2; exit 1 ;;
esac
echo "demo: stand-in controller on 127.0.0.1:$port (PID $sim_pid), data in $demo"

settings() {  # settings <folder> <file>
  mkdir -p "$XDG_DATA_HOME/$1"
  printf '[Port]\r\nComPort=1\r\nTimeout=300\r\nTcpAdr=127.0.0.1\r\nTcpPort=%s\r\nType=2\r\nDebug=0\r\n[SETUP]\r\nSlave=1\r\nLocalNetInterface=127.0.0.1\r\n' \
    "$port" > "$XDG_DATA_HOME/$1/$2"
}

if [ "$which" = updater ]; then
  settings Dunmeral Dunmeral.ini
  build/tools/fenk-pack build data/samples/brenvolt-sample.hex -o "$demo/brenvolt-sample.fenk"
  printf 'HexFileName=%s\r\n' "$demo/brenvolt-sample.fenk" >> "$XDG_DATA_HOME/Dunmeral/Dunmeral.ini"
  echo "demo: sample update package $demo/brenvolt-sample.fenk"
  program=build/updater/dunmeral
else
  settings Brenvolt Brenvolt.ini
  program=build/monitor/brenvolt
fi

run=("$program")
# dunmeral keeps its settings in the machine-wide /var/lib/Dunmeral whenever it
# may write there. The demo's fresh folder must win and the machine's settings
# stay untouched, so dunmeral then runs with /var/lib read-only in a private
# mount namespace and falls back to the per-user folder set above.
if [ "$which" = updater ] && { [ -w /var/lib ] || [ -w /var/lib/Dunmeral ]; }; then
  ns=(--mount)
  [ "$(id -u)" -eq 0 ] || ns=(--user --map-root-user --mount)
  if ! unshare "${ns[@]}" true 2>/dev/null; then
    echo "demo: dunmeral would use the machine's /var/lib/Dunmeral and unshare cannot keep it away" >&2
    exit 1
  fi
  run=(unshare "${ns[@]}" sh -c 'mount --bind /var/lib /var/lib && mount -o remount,bind,ro /var/lib && exec "$@"' sh "$program")
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display; running $program offscreen for ${DEMO_SECONDS:-10} s"
  export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$demo/run
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  timeout --preserve-status -s TERM "${DEMO_SECONDS:-10}" "${run[@]}" || true
else
  "${run[@]}"
fi
