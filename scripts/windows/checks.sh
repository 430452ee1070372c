# shellcheck shell=bash disable=SC2034,SC2154
# scripts/windows.sh: the checks beyond CTest, each under Wine. A failure says
# FAILED and sets status; CI counts the lines that pass by their words.
# The globals are windows.sh's: root, cache, prefix, build, toolchain,
# jobs, status.

# fenk-pack.exe must write the very bytes the Linux build writes.
windows_check_fenk_pack() {
  local native=$build/native sample=$root/data/samples/brenvolt-sample.hex
  cmake -S "$root" -B "$native" -G Ninja -DBRENVOLT_GUI=OFF -DBRENVOLT_TESTS=OFF -DBRENVOLT_BENCH=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$native" -j "$jobs" --target fenk-pack >/dev/null
  "$native/tools/fenk-pack" build "$sample" -o "$work/linux.fenk"
  wine "$build/tools/fenk-pack.exe" build "$sample" -o "$work/windows.fenk"
  if cmp -s "$work/linux.fenk" "$work/windows.fenk"; then
    say "fenk-pack.exe writes the same package as the Linux build"
  else
    warn "FAILED: fenk-pack.exe and the Linux fenk-pack write different packages"
    status=1
  fi
}

# brenvoltctl.exe reads the stand-in controller, both under Wine, on loopback.
windows_check_ctl_tcp() {
  local sim port
  wine "$build/sim/brenvolt-sim.exe" --tcp 0 >"$work/sim.out" 2>&1 &
  sim=$!
  wait_until 10 sim_listens "$work/sim.out" || true
  port=$(sim_tcp_port "$work/sim.out")
  if [ -n "$port" ] && timeout 60 wine "$build/tools/brenvoltctl.exe" --tcp "127.0.0.1:$port" state >"$work/state.out" 2>&1 &&
    grep -q '^версия ПО:' "$work/state.out"; then
    say "brenvoltctl.exe read the state of brenvolt-sim.exe on 127.0.0.1:$port"
  else
    warn "FAILED: brenvoltctl.exe could not read brenvolt-sim.exe"
    cat "$work/sim.out" "$work/state.out" >&2 2>/dev/null || true
    status=1
  fi
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}

# ...and over a null-modem pair: brenvolt-sim.exe on the device side,
# brenvoltctl.exe on the port under test.
windows_check_ctl_com() {
  local under=${pairs[0]%%:*} device=${pairs[0]##*:} sim
  wine "$build/sim/brenvolt-sim.exe" --com "${device#COM}" >"$work/sim-com.out" 2>&1 &
  sim=$!
  wait_until 10 grep -q '^listening com' "$work/sim-com.out" || true
  if timeout 60 wine "$build/tools/brenvoltctl.exe" --com "${under#COM}" state >"$work/state-com.out" 2>&1 &&
    grep -q '^версия ПО:' "$work/state-com.out"; then
    say "brenvoltctl.exe read the state of brenvolt-sim.exe over $under and $device"
  else
    warn "FAILED: brenvoltctl.exe could not read brenvolt-sim.exe over $under and $device"
    cat "$work/sim-com.out" "$work/state-com.out" >&2 2>/dev/null || true
    status=1
  fi
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}

# The window programs on a private X desktop (scripts/windows-screens.sh).
windows_check_screens() {
  "$root/scripts/windows-screens.sh" "$build" "$cache" || status=1
}
