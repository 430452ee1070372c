#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, fuzz and
# run. Idempotent: packages already present are skipped. Works as root or
# through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n qt6-qpa-plugins fonts-dejavu-core
  clang libclang-rt-14-dev
  socat mbpoll procps
  dbus-daemon
  mosquitto mosquitto-clients libmosquitto-dev libssl-dev openssl systemd python3-jinja2
  xvfb xauth openbox xdotool x11-utils x11-xkb-utils trayer dunst libxcb1-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
