#!/usr/bin/env bash
# package_test.sh's throwaway root. Run in a mount namespace of its own:
#   package_root.sh WORK ARCH "PACKAGES"
# WORK holds v1-<package>.deb and v2/<package>.deb. The root is an overlay
# over this system whose writable layer is a tmpfs; at the end every file
# that layer holds is compared with this system's own.
set -euo pipefail

if [ "${1:-}" = inside ]; then
  # --- in the chroot ---------------------------------------------------------
  arch=$2
  read -ra packages <<<"$3"
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
  unit=brenvolt-bridge.service
  wants=/etc/systemd/system/multi-user.target.wants/$unit
  config=/etc/brenvolt/bridge.ini
  failed=0
  fail() {
    echo "FAIL ($arch): $*"
    failed=1
  }
  # The programs, run natively or, for arm64, under qemu with the root's own
  # arm64 libraries; qemu leaves SIGTERM to a program that may not be
  # listening, so a hung one is killed.
  run() {
    if [ "$arch" = arm64 ]; then timeout -s KILL 60 qemu-aarch64-static "$@"; else timeout -s KILL 60 "$@"; fi
  }
  programs() {
    local p
    for p in "$@"; do dpkg -L "$p" | grep '^/usr/bin/'; done
  }

  # Install.
  if ! out=$(dpkg -i /tmp/v1-*.deb 2>&1); then
    echo "$out"
    fail "dpkg -i"
    exit 1
  fi
  grep -q "brenvolt-bridge is installed but not enabled" <<<"$out" || fail "no word on enabling the bridge: $out"
  user=$(getent passwd brenvolt | awk -F: '{ print ($3 < 1000 ? "system" : "user"), $6, $7 }')
  [ "$user" = "system /nonexistent /usr/sbin/nologin" ] || fail "the user brenvolt: '$user'"
  [ "$(id -nG brenvolt)" = "brenvolt dialout" ] || fail "the groups of brenvolt: $(id -nG brenvolt)"
  [ "$(stat -c '%a %U %G' $config)" = "640 root brenvolt" ] || fail "$config: $(stat -c '%a %U %G' $config)"
  [ ! -e "$wants" ] || fail "the bridge is enabled on installation"
  if grep -E "^(start|restart|try-restart) " /tmp/systemctl.log; then fail "the bridge was started on installation"; fi
  if [ "$arch" = amd64 ]; then
    [ "$(stat -c '%a %G' /var/lib/Dunmeral)" = "3775 dialout" ] || fail "/var/lib/Dunmeral: $(stat -c '%a %G' /var/lib/Dunmeral)"
  fi

  # No Qt among the libraries the bridge and the tools load.
  for program in $(programs brenvolt-bridge brenvolt-tools); do
    if [ "$arch" = arm64 ]; then
      libs=$(run /lib/ld-linux-aarch64.so.1 --list "$program" 2>&1) || fail "the libraries of $program: $libs"
    else
      libs=$(ldd "$program" 2>&1) || fail "the libraries of $program: $libs"
    fi
    if grep -i 'libqt' <<<"$libs"; then fail "$program loads Qt"; fi
    grep -q 'libc\.so' <<<"$libs" || fail "no libraries listed for $program: $libs"
  done

  # Manual pages: every program has one, each renders without a warning, and
  # the options of a program's --help are those of its page.
  for page in $(for p in "${packages[@]}"; do dpkg -L "$p"; done | grep '^/usr/share/man/.*\.gz$'); do
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
  for program in $(programs "${packages[@]}"); do
    name=${program##*/}
    text=$(MANWIDTH=80 man -E ascii "$name" 2>/dev/null) || { fail "man $name: no page"; continue; }
    case "$name" in brenvolt | dunmeral) continue ;; esac
    from_help=$(run "$program" --help 2>&1 | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    # The page's own part from --help: up to the sections of <program>.h2m.
    from_page=$(sed '/^\(FILES\|SEE ALSO\)$/,$d' <<<"$text" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$from_help" ] || fail "$name --help lists no option"
    if [ "$from_help" != "$from_page" ]; then
      fail "the options of $name --help and its manual page differ:"
      diff <(echo "$from_help") <(echo "$from_page") || true
    fi
  done
  MANWIDTH=80 man brenvoltctl 2>/dev/null | grep -q '^ *flash' || fail "man brenvoltctl does not show the flash command"
  if [[ " ${packages[*]} " == *" brenvolt-bridge "* ]]; then
    man 5 brenvolt-bridge.ini 2>/dev/null | grep -q 'ComPort' || fail "man 5 brenvolt-bridge.ini has no ComPort"
  fi

  # Completion: "command line|expected words", the line completed at its end.
  mkdir -p /tmp/files/dir /etc/brenvolt/ports
  touch /tmp/files/new.fenk /tmp/files/old.hex /tmp/files/notes.txt /tmp/files/image.bin
  ln -s /dev/null /etc/brenvolt/ports/COM7
  while IFS='|' read -r line expected; do
    got=$(cd /tmp/files && bash -c '
      . /usr/share/bash-completion/bash_completion
      COMP_LINE=$1; COMP_POINT=${#1}
      read -ra COMP_WORDS <<<"$1"
      [ "${1: -1}" = " " ] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _completion_loader "${COMP_WORDS[0]}"
      function=$(complete -p "${COMP_WORDS[0]}" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
      "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' sh "$line" 2>/dev/null)
    [ "$got" = "$expected " ] || fail "completion of '$line': '$got', expected '$expected '"
  done <<'EOF'
brenvoltctl fl|flash
brenvoltctl --sl|--slave
brenvoltctl --com 33 st|start-app state stop-alarm
brenvoltctl --com 7 flash |dir new.fenk old.hex
brenvoltctl set valves=in|in-turn
brenvoltctl journal --kind leak|leak-begin leak-end
fenk-pack b|build
fenk-pack info |dir image.bin new.fenk old.hex
fenk-pack build new.fenk -|--help --output
EOF
  # The COM ports this machine has: the link above among them.
  got=$(bash -c '. /usr/share/bash-completion/bash_completion; _completion_loader brenvoltctl; _brenvoltctl_com_ports')
  grep -qx 7 <<<"$got" || fail "brenvoltctl --com does not offer the port of /etc/brenvolt/ports/COM7: $got"
  rm -rf /tmp/files /etc/brenvolt/ports

  # Upgrade: the administrator has edited the configuration and enabled and
  # started the bridge.
  echo "; edited" >>$config
  mkdir -p "${wants%/*}"
  ln -s /lib/systemd/system/$unit "$wants"
  touch /run/brenvolt-bridge.active
  : >/tmp/systemctl.log
  if ! out=$(dpkg -i /tmp/v2/*.deb 2>&1); then
    echo "$out"
    fail "the upgrade"
    exit 1
  fi
  for p in "${packages[@]}"; do
    case $(dpkg-query -W -f='${Version}' "$p") in *+upgrade) ;; *) fail "$p not upgraded" ;; esac
  done
  grep -qx "; edited" $config || fail "the upgrade lost the edited configuration"
  [ -L "$wants" ] || fail "the upgrade disabled the bridge"
  grep -qx "restart $unit" /tmp/systemctl.log || fail "the upgrade did not restart the running bridge: $(cat /tmp/systemctl.log)"
  getent passwd brenvolt >/dev/null || fail "the upgrade took the user brenvolt"

  # Removal: stopped, the user and the configuration kept.
  : >/tmp/systemctl.log
  dpkg -r "${packages[@]}" >/tmp/remove.log 2>&1 || { cat /tmp/remove.log; fail "dpkg -r"; }
  grep -qx "stop $unit" /tmp/systemctl.log || fail "the removal did not stop the bridge: $(cat /tmp/systemctl.log)"
  getent passwd brenvolt >/dev/null || fail "the removal took the user brenvolt"
  grep -qx "; edited" $config || fail "the removal took the configuration"
  [ ! -e /usr/bin/brenvolt-bridge ] || fail "the removal left the program"
  if [ "$arch" = amd64 ]; then [ -d /var/lib/Dunmeral ] || fail "the removal took /var/lib/Dunmeral"; fi

  # Purge: the user, its group, the configuration, the enabled unit and the
  # updater's shared folder go.
  dpkg -P "${packages[@]}" >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "dpkg -P"; }
  ! getent passwd brenvolt >/dev/null || fail "the purge left the user brenvolt"
  ! getent group brenvolt >/dev/null || fail "the purge left the group brenvolt"
  for path in /etc/brenvolt "$wants" /var/lib/Dunmeral; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "the purge left $path"
  done
  exit $failed
fi

# --- outside: the throwaway root ---------------------------------------------
work=$1
arch=$2
packages=$3
fs=$work/fs
mkdir -p "$fs"
mount -t tmpfs package-test "$fs"
mkdir "$fs/setup" "$fs/upper" "$fs/work" "$fs/root"
# A stand-in systemctl: records what it is asked, answers is-enabled from the
# unit's link and is-active from a marker in /run.
mkdir -p "$fs/setup/usr/local/sbin" "$fs/setup/usr/sbin"
cat >"$fs/setup/usr/local/sbin/systemctl" <<'EOF'
#!/bin/sh
args=""
for a in "$@"; do
  case $a in --system | --quiet | --no-legend | --) ;; *) args="$args $a" ;; esac
done
set -- $args
echo "$*" >>/tmp/systemctl.log
case $1 in
  --version) echo "systemd 252 (252)" ;;
  is-enabled)
    if [ -L "/etc/systemd/system/multi-user.target.wants/$2" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  is-active) [ -e "/run/${2%.service}.active" ] || exit 3 ;;
esac
exit 0
EOF
chmod 755 "$fs/setup/usr/local/sbin/systemctl"
# A whiteout: no policy-rc.d in the root.
[ ! -e /usr/sbin/policy-rc.d ] || mknod "$fs/setup/usr/sbin/policy-rc.d" c 0 0
mount -t overlay overlay -o "lowerdir=$fs/setup:/,upperdir=$fs/upper,workdir=$fs/work" "$fs/root"
mount --rbind /dev "$fs/root/dev"
mount --rbind /proc "$fs/root/proc"
mount --rbind /sys "$fs/root/sys"
mount -t tmpfs package-test "$fs/root/run"
mount -t tmpfs package-test "$fs/root/tmp"
mkdir -p "$fs/root/run/systemd/system" "$fs/root/run/lock"
: >"$fs/root/tmp/systemctl.log"
cp "$work"/v1-*.deb "$fs/root/tmp/"
cp -r "$work/v2" "$fs/root/tmp/v2"
cp "$0" "$fs/root/tmp/package_root.sh"
status=0
chroot "$fs/root" bash /tmp/package_root.sh inside "$arch" "$packages" || status=1

# As it was: every entry of the written layer is this system's own, unchanged
# (overlayfs copies a folder up when something in it changes), but for dpkg's
# own records and logs and the backups passwd's tools keep of the files they
# rewrite (passwd-, group-, shadow-, gshadow-), and the caches the desktop's
# triggers rebuild whole from what is installed (icon themes, desktop
# entries): a cache that was stale before the install is rebuilt current.
umount -l "$fs/root"
changes=$(cd "$fs/upper" && find . -mindepth 1 | while IFS= read -r entry; do
  path=${entry#.}
  case $path in
    /var/lib/dpkg | /var/lib/dpkg/* | /var/log | /var/log/* | /var/cache/man | /var/cache/man/*) continue ;;
    /etc/passwd- | /etc/group- | /etc/shadow- | /etc/gshadow- | /etc/subuid- | /etc/subgid-) continue ;;
    /usr/share/icons/*/icon-theme.cache | /usr/share/applications/mimeinfo.cache) continue ;;
  esac
  if [ -c "$entry" ] && [ "$(stat -c '%t%T' "$entry")" = 00 ]; then
    echo "removed: $path"
  elif [ ! -e "$path" ] && [ ! -L "$path" ]; then
    echo "added: $path"
  elif [ "$(stat -c '%F %a %u %g' "$entry")" != "$(stat -c '%F %a %u %g' "$path")" ]; then
    echo "changed: $path ($(stat -c '%F %a %u %g' "$path") -> $(stat -c '%F %a %u %g' "$entry"))"
  elif [ -L "$entry" ]; then
    [ "$(readlink "$entry")" = "$(readlink "$path")" ] || echo "changed: $path"
  elif [ -f "$entry" ] && ! cmp -s "$entry" "$path"; then
    echo "changed: $path"
  fi
done)
if [ -n "$changes" ]; then
  echo "FAIL ($arch): install, upgrade, remove and purge left the system changed:"
  echo "$changes"
  status=1
fi
exit $status
