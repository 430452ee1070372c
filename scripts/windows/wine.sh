# shellcheck shell=bash disable=SC2034,SC2154
# scripts/windows.sh: the tests under Wine, headless, with virtual null-modem
# pairs as COM ports.
# The globals are windows.sh's: root, cache, prefix, build, toolchain,
# jobs, status.

# The Wine prefix, headless (no window may need an X server), and $work, a
# scratch folder removed at the end together with the socat processes.
work=
pair_pids=()
windows_wine_start() {
  WINEPREFIX=$(wine_prefix "$cache")
  export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
  unset DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix"
    wineboot --init >/dev/null 2>&1 || wine wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  work=$(mktemp -d)
  trap windows_wine_cleanup EXIT
}
windows_wine_cleanup() {
  local pid
  for pid in "${pair_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pair_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# Virtual null-modem pairs for the serial tests: two Linux pseudo-terminals
# joined by socat, each end given to Wine as a COM port. A Windows program
# cannot open a pseudo-terminal pair itself. Each pair is "port under test,
# device side", for example COM101 and COM102; the tests learn the pairs from
# BRENVOLT_COM_PAIRS and take each one for one test at a time. Wine's mount
# manager makes the COM links and the system's serial map
# (HARDWARE\DEVICEMAP\SERIALCOMM) from HKLM\Software\Wine\Ports when the
# wineserver starts, so the ports go there and the wineserver starts afresh.
# Sets pairs.
pairs=()
windows_com_pairs() {
  local pair_count=${BRENVOLT_COM_PAIR_COUNT:-4} ports_reg=$work/ports.reg i a b
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n' >"$ports_reg"
  for i in $(seq 0 $((pair_count - 1))); do
    a=$((101 + 2 * i))
    b=$((a + 1))
    socat pty,raw,echo=0,link="$work/com$a" pty,raw,echo=0,link="$work/com$b" 2>>"$work/socat.log" &
    pair_pids+=($!)
    if ! wait_until 5 test -L "$work/com$a" -a -L "$work/com$b"; then
      warn "socat made no null-modem pair for COM$a and COM$b"
      cat "$work/socat.log" >&2
      exit 1
    fi
    printf '"COM%s"="%s"\n"COM%s"="%s"\n' "$a" "$(readlink "$work/com$a")" "$b" "$(readlink "$work/com$b")" >>"$ports_reg"
    pairs+=("COM$a:COM$b")
  done
  wine regedit /S "$(winepath -w "$ports_reg" 2>/dev/null)" >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w
  BRENVOLT_COM_PAIRS=$(IFS=,; echo "${pairs[*]}")
  export BRENVOLT_COM_PAIRS
  say "null-modem pairs (port under test:device side) $BRENVOLT_COM_PAIRS"
}

# CTest over the Windows build ($CTEST_ARGS adds options), then the test
# programs left out of it and why. A failure sets status.
windows_ctest() {
  local extra=()
  read -ra extra <<<"${CTEST_ARGS:-}"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "${extra[@]}" || status=1
  say "tests not built for Windows, with the reason:"
  sed 's/^/  /' "$build/skipped-tests.txt"
}
