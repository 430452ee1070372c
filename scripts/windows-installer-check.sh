#!/usr/bin/env bash
# Checks the Windows installer under Wine, the way a user meets it:
#   scripts/windows-installer-check.sh INSTALLER.exe VERSION
# installs it silently into a Wine prefix of its own, then checks the
# programs (only system DLLs needed, the tools run, no test programs), the
# Start-menu entries, the Add/Remove Programs entry and the machine-wide data
# folder; uninstalls silently and checks that the programs, entries and
# registry keys are gone while what a user wrote in the data folder stays;
# then installs into a folder given with /D= and uninstalls, which takes the
# data folder too when nothing was written there.
# Every wait is bounded. Exits non-zero on the first failure.
# The prefix: $BRENVOLT_WINE_PREFIX (else the Windows cache's wine, see
# scripts/lib.sh) with "-installer" appended, so installing
# never touches the prefix the tests run in.
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/..
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
log_tag="windows-installer-check"
# shellcheck source=lib.sh
. "$here/lib.sh"
if [ $# -ne 2 ] || [ ! -f "$1" ]; then
  echo "usage: scripts/windows-installer-check.sh INSTALLER.exe VERSION" >&2
  exit 2
fi
installer=$(realpath "$1")
version=$2
programs="brenvolt.exe dunmeral.exe brenvolt-sim.exe brenvoltctl.exe fenk-pack.exe"
# Start-menu names, as the desktop entries give them (GenericName[ru]).
root=$(dirname "$here")
menu_names=()
for program in brenvolt dunmeral; do
  menu_names+=("$(sed -n 's/^GenericName\[ru\]=//p' "$root/data/$program.desktop")")
done

WINEPREFIX=$(wine_prefix "$(windows_cache_dir)" -installer)
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No menu entries or file associations leak from the prefix to this machine.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
unset DISPLAY  # a silent install opens no window

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { die "FAILED: $*"; }

# Waits (bounded) until every process in the prefix has ended: the installer
# and uninstaller return before their work is done (the uninstaller runs a
# copy of itself from the temporary folder).
settle() {
  if ! timeout 180 wineserver -w; then
    wineserver -k || true
    fail "Wine processes still running 180 s after $1"
  fi
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "creating the Wine prefix $WINEPREFIX"
  timeout 300 wineboot --init >/dev/null 2>&1 || timeout 300 wine wineboot --init >/dev/null 2>&1 ||
    fail "could not create the Wine prefix $WINEPREFIX"
  settle "creating the prefix"
fi

drive=$WINEPREFIX/drive_c
target=$drive/Program\ Files/Brenvolt
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Brenvolt
data=$drive/ProgramData/Dunmeral
uninstall_key='[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brenvolt]'
# A registry key's values, from the file Wine keeps it in (written out once
# the wineserver has ended).
reg_values() { key=$1 awk 'index($0, ENVIRON["key"]) == 1 { on = 1; next } /^\[/ { on = 0 } on' "$WINEPREFIX/system.reg"; }

chosen=$drive/BrenvoltCheck  # the folder given with /D= in the second round
# A run that failed half-way leaves its install behind: start clean.
for earlier in "$target" "$chosen"; do
  if [ -e "$earlier/Uninstall.exe" ]; then
    say "removing an earlier install from $earlier"
    timeout 300 wine "$earlier/Uninstall.exe" /S || true
    settle "the earlier uninstall"
  fi
done
rm -f "$data/check-user-file.ini"

# The 48-pixel image of a program's icon (what Explorer shows in tiles), as
# icotool writes it out: the same bytes for the same picture.
icon_of() {
  rm -f "$work/icon.ico" "$work/icon.png"
  wrestool -x -t 14 "$1" -o "$work/icon.ico" 2>/dev/null && [ -s "$work/icon.ico" ] || return 1
  icotool -x -w 48 "$work/icon.ico" -o "$work/icon.png" && sha256sum <"$work/icon.png"
}
expected_icon() {
  rsvg-convert -w 48 -h 48 "$root/data/icons/$1.svg" -o "$work/$1-48.png"
  icotool -c -o "$work/$1.ico" "$work/$1-48.png"
  icotool -x -o "$work/$1-back.png" "$work/$1.ico"
  sha256sum <"$work/$1-back.png"
}
check_icon() {  # EXE SVG-NAME WHAT
  [ "$(icon_of "$1")" = "$(expected_icon "$2")" ] || fail "$3 does not carry the icon of data/icons/$2.svg"
}

# --- install ---------------------------------------------------------------
check_icon "$installer" brenvolt "the installer"
say "installing $(basename "$installer") silently"
timeout 300 wine "$installer" /S || fail "the installer exited with $?"
settle "installing"

for program in $programs; do
  [ -f "$target/bin/$program" ] || fail "$program is not in $target/bin"
done
tests=$(find "$target" -iname 'test_*' -o -iname '*gtest*' | head -n 5)
[ -z "$tests" ] || fail "test programs were installed: $tests"
[ -f "$target/Uninstall.exe" ] || fail "no Uninstall.exe in $target"
say "the five programs are in Program Files\\Brenvolt\\bin, no test programs"

# Statically linked: each program needs only DLLs the system itself has
# (api-ms-win-* names are the system's API sets, resolved by the loader).
for program in $programs; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$target/bin/$program" | sed -n 's/^\s*DLL Name: //p'); do
    case "${dll,,}" in api-ms-win-* | ext-ms-win-*) continue ;; esac
    [ -n "$(find "$drive/windows/system32" -maxdepth 1 -iname "$dll" | head -n 1)" ] ||
      fail "$program needs $dll, which Windows does not have"
  done
done
say "the programs need no DLL beyond the system's own"

check_icon "$target/bin/brenvolt.exe" brenvolt brenvolt.exe
check_icon "$target/bin/dunmeral.exe" dunmeral dunmeral.exe
check_icon "$target/Uninstall.exe" brenvolt "the uninstaller"
say "the installer, the uninstaller, brenvolt.exe and dunmeral.exe carry their icons"

for name in "${menu_names[@]}"; do
  [ -f "$menu/$name.lnk" ] || fail "no Start-menu entry \"$name\" in $menu"
done
grep -aq 'brenvolt\.exe' "$menu/${menu_names[0]}.lnk" || fail "\"${menu_names[0]}\" does not start brenvolt.exe"
grep -aq 'dunmeral\.exe' "$menu/${menu_names[1]}.lnk" || fail "\"${menu_names[1]}\" does not start dunmeral.exe"
say "Start-menu entries: ${menu_names[*]/%/.lnk}"

entry=$(reg_values "$uninstall_key")
[ -n "$entry" ] || fail "no Add/Remove Programs entry $uninstall_key"
grep -q "^\"DisplayVersion\"=\"$version\"\$" <<<"$entry" || fail "the Add/Remove entry does not give version $version"
grep -q '^"UninstallString"=.*Uninstall\.exe' <<<"$entry" || fail "the Add/Remove entry has no UninstallString"
grep -q '^"DisplayIcon"=.*brenvolt\.exe' <<<"$entry" || fail "the Add/Remove entry has no icon"
grep -q '^"Publisher"=' <<<"$entry" || fail "the Add/Remove entry names no publisher"
# Where the installer keeps its own folder, under the publisher of the About box.
publisher_keys=('HKLM\Software\БРЕНВОЛЬТ\Brenvolt' 'HKLM\Software\БРЕНВОЛЬТ')
timeout 60 wine reg query "${publisher_keys[0]}" >/dev/null 2>&1 || fail "no registry key ${publisher_keys[0]}"
say "Add/Remove Programs entry: Brenvolt $version"

for tool in brenvoltctl.exe fenk-pack.exe; do
  out=$(timeout 60 wine "$target/bin/$tool" --help 2>&1) || fail "the installed $tool --help exited with $?"
  grep -q '^Usage: ' <<<"$out" || fail "the installed $tool --help printed no usage: $out"
done
say "the installed brenvoltctl.exe and fenk-pack.exe run"

[ -d "$data" ] || fail "the data folder $data was not made"
say "the data folder ProgramData\\Dunmeral exists"

# --- uninstall -------------------------------------------------------------
# What the updater writes there belongs to the users: it must survive.
printf '[Setup]\nSlave=7\n' >"$data/check-user-file.ini"
say "uninstalling silently"
timeout 300 wine "$target/Uninstall.exe" /S || fail "the uninstaller exited with $?"
settle "uninstalling"

[ ! -e "$target" ] || fail "the uninstaller left $(find "$target" | head -n 5 | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder: $(ls "$menu")"
[ -z "$(reg_values "$uninstall_key")" ] || fail "the uninstaller left the Add/Remove Programs entry"
for key in "${publisher_keys[@]}"; do
  ! timeout 60 wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the registry key $key"
done
[ -f "$data/check-user-file.ini" ] || fail "the uninstaller removed a user's file from the data folder"
rm -f "$data/check-user-file.ini"
say "uninstalled: programs, Start-menu entries and registry entry gone, the users' data kept"

# --- a folder of the user's choice, and an empty data folder -----------------
say "installing silently into C:\\BrenvoltCheck"
timeout 300 wine "$installer" /S '/D=C:\BrenvoltCheck' || fail "the installer exited with $?"
settle "installing into C:\\BrenvoltCheck"
[ -f "$chosen/bin/brenvolt.exe" ] || fail "/D=C:\\BrenvoltCheck did not install there"
timeout 300 wine "$chosen/Uninstall.exe" /S || fail "the uninstaller exited with $?"
settle "uninstalling from C:\\BrenvoltCheck"
[ ! -e "$chosen" ] || fail "the uninstaller left $chosen"
[ ! -e "$data" ] || fail "the uninstaller left the empty data folder it made: $data"
say "installed into and uninstalled from C:\\BrenvoltCheck; the empty data folder went with it"
say "passed: installed, checked and uninstalled twice"
