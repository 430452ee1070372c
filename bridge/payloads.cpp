#include "bridge/payloads.h"

#include "modbus/register_map.h"
#include "tools/brenvoltctl_format.h"

namespace bridge {

std::uint32_t SerialOf(monitor::SetupBlock setup) {
    return std::uint32_t{setup[modbus::SerNumHi]} << 16 | setup[modbus::SerNumLo];
}

std::string StatePayload(monitor::StateBlock state, monitor::SetupBlock setup, const ValveMotions& motions,
                         const std::string& time) {
    using namespace modbus;
    const monitor::StateView view = monitor::DecodeState(state, '.');
    tools::JsonArray positions;
    for (const monitor::ValveMotion motion : motions) positions.Push(monitor::ValveMotionName(motion));
    return tools::JsonObject()
        .Number("address", setup[ModbusAdr])
        .Number("serial", SerialOf(setup))
        .Text("time", time)
        .Members(tools::StateJson(state, view))
        .Text("relay", (state[Inputs] & kAlarmRelay) ? "on" : "off")
        .Array("valve_positions", positions)
        .Str();
}

std::string SettingsPayload(monitor::SetupBlock setup) { return tools::SetupJson(setup).Str(); }

}  // namespace bridge
