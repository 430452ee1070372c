# shellcheck shell=bash
# What the scripts share, sourced by each (never run on its own): where the
# caches live, the Wine prefix, a private X desktop, bounded waits, messages
# and installing the Debian packages a script needs.
#   . "$(dirname "$0")/lib.sh"; log_tag=name-in-messages

# --- messages --------------------------------------------------------------
# Every line a script prints starts with its tag, so that a CI log says who
# spoke; CI's summary counts some of these lines by their exact words.
log_tag=${log_tag:-$(basename "$0")}
say() { echo "$log_tag: $*"; }
warn() { echo "$log_tag: $*" >&2; }
die() {
  warn "$*"
  exit 1
}

# --- folders ---------------------------------------------------------------
# The cache of what the Windows build makes once (cross-built libraries, the
# static Qt, the Wine prefixes): $BRENVOLT_WINDOWS_CACHE when CI or a user
# names one, else $XDG_CACHE_HOME/brenvolt-windows, else the machine-wide
# /var/cache/brenvolt-windows (where CI's machines keep the Qt they built).
windows_cache_dir() {
  if [ -n "${BRENVOLT_WINDOWS_CACHE:-}" ]; then
    echo "$BRENVOLT_WINDOWS_CACHE"
  elif [ -n "${XDG_CACHE_HOME:-}" ]; then
    echo "$XDG_CACHE_HOME/brenvolt-windows"
  else
    echo /var/cache/brenvolt-windows
  fi
}

# wine_prefix CACHE [SUFFIX]: the Wine prefix, $BRENVOLT_WINE_PREFIX (a run
# of its own, e.g. two trees tested at once) else CACHE/wine; SUFFIX names
# a sibling for a use that must not share it ("-x11", "-installer").
wine_prefix() {
  echo "${BRENVOLT_WINE_PREFIX:-$1/wine}${2:-}"
}

# --- bounded waits ---------------------------------------------------------
# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until
# it succeeds (0) or SECONDS have passed (1).
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# --- the stand-in controller ----------------------------------------------
# The loopback port brenvolt-sim says it listens on, in its output file $1
# (empty until it does); sim_listens for wait_until.
sim_tcp_port() {
  sed -n 's/^listening tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1"
}
sim_listens() {
  [ -n "$(sim_tcp_port "$1")" ]
}

# --- a private X desktop ---------------------------------------------------
# desktop_start SIZE DIR: Xvfb on a free display (Xvfb picks it and tells it
# on fd 3) with openbox as the window manager, its logs and openbox's home in
# DIR; exports DISPLAY. Returns 1 when Xvfb does not start (DIR/xvfb.log says
# why), 2 when the window manager does not come up. desktop_stop ends just
# these two, by their PIDs.
desktop_pids=()
desktop_start() {
  local size=$1 dir=$2
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  desktop_pids+=($!)
  wait_until 10 test -s "$dir/display" || return 1
  DISPLAY=:$(head -n1 "$dir/display")
  export DISPLAY
  HOME=$dir openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  desktop_pids+=($!)
  wait_until 10 desktop_has_wm || return 2
}
desktop_has_wm() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
desktop_stop() {
  local pid
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  desktop_pids=()
}

# --- Debian packages -------------------------------------------------------
# package_installed NAME: dpkg has NAME (or NAME:ARCH) installed.
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# apt_install PACKAGE...: installs those not installed yet, as root or
# through sudo, waiting for another apt to let go of the lock. Says what it
# installs; apt's own output goes to stderr, so that a script whose output is
# its answer (windows-qt.sh) stays clean.
apt_install() {
  local missing=() p
  for p in "$@"; do package_installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "need root or sudo to install: ${missing[*]}"
    sudo=(sudo)
  fi
  say "installing ${missing[*]}"
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
  "${apt[@]}" update -qq >&2
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >&2
}
