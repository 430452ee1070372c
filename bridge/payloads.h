// What the bridge publishes about one controller besides discovery: its
// state and settings as JSON (retained), built from the register blocks with
// the monitor's decoding. Pure functions.
#pragma once
#include <cstdint>
#include <string>

#include "monitor/state_model.h"

namespace bridge {

// A valve as Home Assistant's valve states name it: "open" and "closed" at
// the ends; on its way "opening" or "closing" after the last command
// (`ValveCmd` 0 opens, 1 closes).
const char* ValvePosition(std::uint16_t valveCode, std::uint16_t valveCmd);

// BASE/<serial>/state: address, serial, the time of the read (`time`, ISO
// 8601), the state as `brenvoltctl state --json` prints it (sensors,
// valves, alarm, cleaning, version, checksum, travel times and overloads,
// inputs), "relay" on/off and "valve_positions".
std::string StatePayload(monitor::StateBlock state, monitor::SetupBlock setup, const std::string& time);

// BASE/<serial>/settings: as `brenvoltctl settings --json` prints them.
std::string SettingsPayload(monitor::SetupBlock setup);

std::uint32_t SerialOf(monitor::SetupBlock setup);

}  // namespace bridge
