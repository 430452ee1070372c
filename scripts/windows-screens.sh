#!/usr/bin/env bash
# Shows brenvolt.exe and dunmeral.exe under Wine on a real X server, talking
# to brenvolt-sim.exe over loopback TCP, and saves what the screen shows:
#   brenvolt-connected.png  the monitor connected to the stand-in controller
#   brenvolt-alarm.png      the same after a flood sensor has tripped
#   dunmeral-connected.png  the updater connected to the boot loader
# into BUILD/screenshots. Usage: scripts/windows-screens.sh BUILD CACHE
# (scripts/windows.sh screenshots runs it with its own folders).
# Xvfb on a free display with openbox; a Wine prefix of its own, whose
# wineserver starts on that display and is ended at the end. Fails, saying
# which, when a window does not come up, does not connect or looks blank.
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/..
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
log_tag="windows-screens"
# shellcheck source=lib.sh
. "$here/lib.sh"
build=${1:?usage: scripts/windows-screens.sh BUILD CACHE}
cache=${2:?usage: scripts/windows-screens.sh BUILD CACHE}
out=$build/screenshots
mkdir -p "$out"
rm -f "$out/failed.png"

# A wineserver started without a display cannot show windows later, so the
# windows get a prefix of their own beside the headless one of the tests.
WINEPREFIX=$(wine_prefix "$cache" -x11)
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml="  # no offer to install Mono or Gecko

work=$(mktemp -d)
pids=()
locked=
fail() {
  warn "FAILED: $*"
  # What the screen showed then, for whoever reads the failure.
  if [ -n "${DISPLAY:-}" ] && import -window root "$out/failed.png" 2>/dev/null; then
    warn "the screen at the failure: $out/failed.png"
  fi
  exit 1
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$locked" ] || wineserver -k 2>/dev/null || true
  desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT

# One run at a time in the prefix: the wineserver is bound to one display.
exec 9>"$WINEPREFIX.lock"
flock -w 600 9 || fail "the Wine prefix $WINEPREFIX stays in use"
locked=1
wineserver -k 2>/dev/null || true  # one left behind on a display now gone

# --- the X server and the window manager ----------------------------------
# A window manager that is slow to show itself is no failure: the windows
# come up without it, only with no frames.
desktop_start 1280x800 "$work" || [ $? -ne 1 ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "creating the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
fi
wineserver -w  # the prefix's first start has settled

# A folder of the prefix by its Windows name (%APPDATA%, %ProgramData%).
folder() {
  local windows
  windows=$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')
  winepath -u "$windows" 2>/dev/null
}

# The stand-in controller under Wine on loopback, its input from $2 and its
# output in $work/$1.out; sets sim_pid and sim_port.
start_sim() {
  local name=$1 input=$2
  shift 2
  wine "$build/sim/brenvolt-sim.exe" --tcp 0 "$@" <"$input" >"$work/$name.out" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  wait_until 30 sim_listens "$work/$name.out" || true
  sim_port=$(sim_tcp_port "$work/$name.out")
  [ -n "$sim_port" ] || fail "brenvolt-sim.exe $* did not listen: $(cat "$work/$name.out")"
}

# Ends a process this script started and waits for it.
end() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# A settings file's "Port" section for a TCP link to 127.0.0.1:$1;
# $2 switches the traffic log on (1) or off (0).
tcp_settings() {
  printf '[Port]\r\nComPort=1\r\nTimeout=200\r\nTcpAdr=127.0.0.1\r\nTcpPort=%s\r\nType=2\r\nDebug=%s\r\n' "$1" "$2"
  printf '[SETUP]\r\nLocalNetInterface=127.0.0.1\r\n'
}

# The visible window whose title matches $1, once there is one (30 s at most).
window_id() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true
}
window_shown() {
  [ -n "$(window_id "$1")" ]
}
find_window() {
  wait_until 30 window_shown "$1" || true
  window_id "$1"
}

# Saves the whole screen as $1 and checks it holds the window titled $2 and
# is no blank or single-coloured picture.
shoot() {
  local file=$out/$1 title=$2
  sleep 1.5  # the last change painted
  [ -n "$(xdotool search --onlyvisible --name "$title" 2>/dev/null)" ] || fail "$1: no window titled '$title' on the screen"
  import -window root "$file" || fail "$1: the screen could not be grabbed"
  local colours
  colours=$(identify -format '%k' "$file")
  [ "$colours" -ge 200 ] || fail "$1 has $colours colours: the screen looks blank"
  say "$file ($(identify -format '%wx%h' "$file"), $colours colours)"
}

# --- the monitor, connected, then in alarm -----------------------------------
mkfifo "$work/sim.in"
exec 7<>"$work/sim.in"  # held open: the controller's console never sees the end
start_sim sim "$work/sim.in" --stdin-control
sim=$sim_pid port=$sim_port
appdata=$(folder APPDATA)
[ -n "$appdata" ] || fail "the Wine prefix has no %APPDATA%"
data=$appdata/Brenvolt
rm -rf "$data"
mkdir -p "$data"
tcp_settings "$port" 0 >"$data/Brenvolt.ini"
wine "$build/monitor/brenvolt.exe" >"$work/brenvolt.out" 2>&1 &
monitor=$!
pids+=("$monitor")
monitor_title='БРЕНВОЛЬТ'
[ -n "$(find_window "$monitor_title")" ] || fail "brenvolt.exe showed no window: $(cat "$work/brenvolt.out")"
# The journal has the connection once the controller has answered.
events() { sqlite3 -readonly "$data/journal.sqlite" "SELECT count(*) FROM events WHERE kind = '$1'" 2>/dev/null; }
has_event() { [ "$(events "$1")" -gt 0 ] 2>/dev/null; }
wait_until 60 has_event connected || fail "brenvolt.exe did not connect to 127.0.0.1:$port"
shoot brenvolt-connected.png "$monitor_title"

echo "trip 1" >&7
wait_until 10 grep -q '^ok' "$work/sim.out" || fail "brenvolt-sim.exe did not take 'trip 1': $(cat "$work/sim.out")"
wait_until 30 has_event leak-begin || fail "brenvolt.exe did not see the leak"
shoot brenvolt-alarm.png "$monitor_title"
echo quit >&7
end "$monitor"
end "$sim"

# --- the updater on the boot loader ---------------------------------------------
start_sim boot /dev/null --boot
boot=$sim_port
programdata=$(folder ProgramData)
[ -n "$programdata" ] || fail "the Wine prefix has no %ProgramData%"
data=$programdata/Dunmeral
rm -rf "$data"
mkdir -p "$data"
tcp_settings "$boot" 1 >"$data/Dunmeral.ini"  # the traffic log shows the answers
wine "$build/updater/dunmeral.exe" >"$work/dunmeral.out" 2>&1 &
pids+=("$!")
updater_title='Обновление ПО'
[ -n "$(find_window "$updater_title")" ] || fail "dunmeral.exe showed no window: $(cat "$work/dunmeral.out")"
answered() { grep -q '<  ' "$data/Fenk.log" 2>/dev/null; }
wait_until 60 answered || fail "dunmeral.exe had no answer from the boot loader on 127.0.0.1:$boot"
shoot dunmeral-connected.png "$updater_title"
