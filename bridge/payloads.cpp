#include "bridge/payloads.h"

#include "modbus/register_map.h"
#include "tools/brenvoltctl_format.h"

namespace bridge {

std::string SensorProblem(std::uint16_t code) {
    if (!monitor::IsSensorFault(code) && code != modbus::kSensorDisconnected) return "";
    if (code <= modbus::kSensorShort) return monitor::SensorText(code);
    return "Неизвестный код датчика " + std::to_string(code);
}

std::uint32_t SerialOf(monitor::SetupBlock setup) {
    return std::uint32_t{setup[modbus::SerNumHi]} << 16 | setup[modbus::SerNumLo];
}

std::string StatePayload(monitor::StateBlock state, monitor::SetupBlock setup, const ValveMotions& motions,
                         const std::string& time) {
    using namespace modbus;
    const monitor::StateView view = monitor::DecodeState(state, '.');
    tools::JsonArray positions;
    for (const monitor::ValveMotion motion : motions) positions.Push(monitor::ValveMotionName(motion));
    tools::JsonArray problems;
    for (int n = 0; n < 4; ++n) problems.Push(SensorProblem(state[Sensor1State + n]));
    return tools::JsonObject()
        .Number("address", setup[ModbusAdr])
        .Number("serial", SerialOf(setup))
        .Text("time", time)
        .Members(tools::StateJson(state, view))
        .Text("relay", (state[Inputs] & kAlarmRelay) ? "on" : "off")
        .Array("valve_positions", positions)
        .Array("sensor_problems", problems)
        .Str();
}

std::string SettingsPayload(monitor::SetupBlock setup) { return tools::SetupJson(setup).Str(); }

}  // namespace bridge
