#!/usr/bin/env bash
# Checks that every #include of the product's sources points down the layers
# of docs/architecture.md: a folder includes only the folders it may use, only
# platform/ includes the operating system's headers, and only the window code
# (*/ui/, shell/) includes Qt. Prints each wrong include as file:line and
# exits 1 when there is one. Usage: scripts/check-layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# What each folder may include besides itself, lower layers spelled out.
declare -A may=(
  [platform]=""
  [protocol]=""
  [settings]="platform"
  [transport]="platform settings"
  [device]="protocol transport settings platform"
  [firmware]="protocol platform"
  [journal]="device protocol transport settings platform"
  [sim]="protocol settings platform"
  [monitor]="journal device firmware protocol transport settings platform"
  [updater]="journal device firmware protocol transport settings platform"
  [tools]="monitor updater journal device firmware protocol transport settings platform"
  [bridge]="updater journal device firmware protocol transport settings platform"
  [shell]="transport settings platform"
  [monitor/ui]="monitor shell journal device firmware protocol transport settings platform"
  [updater/ui]="updater shell journal device firmware protocol transport settings platform"
)
# Headers of the operating system: only platform/ includes them.
os_headers='^(unistd|fcntl|termios|poll|pthread|dirent|pty|netdb|signal|dlfcn|pwd|grp|syslog|utmp|ifaddrs|windows|winsock2|ws2tcpip|winioctl|shlobj|io|direct|process)\.h$|^(sys|netinet|arpa|linux|asm|net)/'
# Qt: its modules' headers (QWidget, QtCore/..., qobject.h).
qt_headers='^(Q[A-Za-z]+|Qt[A-Za-z]*/.*|q[a-z]+\.h)$'

wrong=0
report() { echo "$1: $2"; wrong=$((wrong + 1)); }

for folder in "${!may[@]}"; do
  [ -d "$folder" ] || { report "$folder" "folder missing"; continue; }
  allowed=" $folder ${may[$folder]} "
  window=0
  case $folder in */ui|shell) window=1 ;; esac
  # The folder's own files, not those of a subfolder with rules of its own.
  while IFS= read -r file; do
    while IFS=: read -r line text; do
      [[ $text =~ include[[:space:]]*[\<\"]([^\>\"]+) ]] || continue
      header=${BASH_REMATCH[1]}
      case $text in
        *'"'*)
          # Ours: "folder/name.h" or "folder/ui/name.h".
          [[ $header == */* ]] || continue
          target=${header%/*}
          [[ $allowed == *" $target "* ]] || report "$file:$line" "$folder may not include $header"
          ;;
        *)
          if [[ $folder != platform && $header =~ $os_headers ]]; then
            report "$file:$line" "only platform/ includes the system header <$header>"
          elif [[ $window == 0 && $header =~ $qt_headers ]]; then
            report "$file:$line" "$folder is core code and may not include Qt (<$header>)"
          fi
          ;;
      esac
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

# Every source folder has its rule: a new folder is placed on purpose.
for dir in */ */ui/; do
  dir=${dir%/}
  case $dir in build*|tests|bench|fuzz|cmake|data|debian|docs|man|packaging|scripts) continue ;; esac
  if compgen -G "$dir/*.cpp" >/dev/null || compgen -G "$dir/*.h" >/dev/null; then
    [ -n "${may[$dir]+set}" ] || report "$dir" "a source folder without a layer rule in scripts/check-layers.sh"
  fi
done

if [ "$wrong" -gt 0 ]; then
  echo "check-layers: $wrong wrong include(s)" >&2
  exit 1
fi
echo "check-layers: every include points down the layers (${#may[@]} folders)"
