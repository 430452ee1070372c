// What the bridge publishes about one controller besides discovery: its
// state and settings as JSON (retained), built from the register blocks with
// the monitor's decoding. Pure functions.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "device/state_model.h"
#include "device/valve_motion.h"

namespace bridge {

using ValveMotions = std::array<device::ValveMotion, 2>;

// Why a sensor cannot be trusted to report water, empty when it can: a fault
// as the monitor's alarm banner has it (device::IsSensorFault: a short
// circuit, a code the program does not know), or no sensor connected. A
// safety sensor that cannot sense must never read as dry.
std::string SensorProblem(std::uint16_t code);

// BASE/<serial>/state: address, serial, the time of the read (`time`, ISO
// 8601), the state as `brenvoltctl state --json` prints it (sensors,
// valves, alarm, cleaning, version, checksum, travel times and overloads,
// inputs), "relay" on/off, "valve_positions" (ValveMotionName of each) and
// "sensor_problems" (SensorProblem of each).
std::string StatePayload(device::StateBlock state, device::SetupBlock setup, const ValveMotions& motions,
                         const std::string& time);

// Local time in ISO 8601 with its offset from UTC, to the millisecond:
// "2026-12-13T09:00:00.250+03:00" (a consumer must not guess the zone).
std::string IsoTimeText(std::time_t seconds, int millis);
std::string IsoTimeNow();

// BASE/<serial>/error: {"time": IsoTime, "code": refused | not-answering |
// queue-full | write-failed | retained-command, or for a firmware install
// line-busy | already-current | newer-installed | unsafe | board-mismatch |
// boot-loader-busy | failed, "text": the reason in the window's words}.
std::string ErrorPayload(const std::string& time, const char* code, const std::string& text);

// BASE/<serial>/diagnostics: {"last_seen": IsoTime of the last reply (null
// before the first), "replies_missed": reads without a valid reply since the
// bridge started, "crc_errors": those of them that had a reply, but a bad
// one (a wrong CRC, cut short), "line_busy": null, or "line busy: firmware
// update of <serial>" while the line's poll waits for another controller's
// update}.
std::string DiagnosticsPayload(const std::string& lastSeen, std::uint32_t missed, std::uint32_t crcErrors,
                               const std::string& lineBusy = "");

// BASE/bridge/<clientId>/state: {"state": "online" | "offline"}.
std::string BridgeStatePayload(bool online);

// BASE/<serial>/settings: as `brenvoltctl settings --json` prints them.
std::string SettingsPayload(device::SetupBlock setup);

std::uint32_t SerialOf(device::SetupBlock setup);

}  // namespace bridge
