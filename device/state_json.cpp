/*
 * Builds JSON objects by reading fixed registers from the state and settings blocks and pairing
 * codes with their decoded texts. The state object takes its display texts from a StateView
 * decoded from the same block, so both arguments must come from one read. The settings object
 * joins the two serial-number halves. The device-record object formats the boot-loader fields
 * through the protocol text helpers.
 */
#include "device/state_json.h"

#include "protocol/register_map.h"

namespace device {

namespace {

using namespace protocol;

// Each sensor and valve becomes an object holding both the raw code and its text, so an unexpected
// code still shows its number beside "?".
JsonObject Coded(std::uint16_t code, const std::string& text) {
    return JsonObject().Number("code", code).Text("text", text);
}

}  // namespace

JsonObject StateJson(device::StateBlock regs, const device::StateView& view) {
    JsonArray sensors;
    // The four sensor registers and the two valve registers are read as consecutive runs from
    // Sensor1State and Valve1State, so the index is added to the first.
    for (int n = 0; n < 4; ++n) {
        const std::uint16_t code = regs[Sensor1State + n];
        sensors.Push(Coded(code, device::SensorText(code)));
    }
    JsonArray valves;
    for (int n = 0; n < 2; ++n) {
        const std::uint16_t code = regs[Valve1State + n];
        valves.Push(Coded(code, device::ValveText(code)));
    }
    const auto valve = [&](std::uint16_t open, std::uint16_t close, std::uint16_t over) {
        return JsonObject().Number("open_ms", regs[open]).Number("close_ms", regs[close]).Number("overload_ms",
                                                                                               regs[over]);
    };
    const std::uint16_t inputs = regs[Inputs];
    // A flag is true when its mask shares a set bit with the Inputs word. The raw word is emitted
    // as well, so bits without a flag are not lost.
    const auto bit = [&](std::uint16_t mask) { return (inputs & mask) != 0; };
    return JsonObject()
        .Array("sensors", sensors)
        .Array("valves", valves)
        .Number("alarm_s", regs[AlarmSec])
        .Text("alarm", view.alarmSec)
        .Number("cleaning_s", regs[CleanSec])
        .Text("cleaning", view.cleaning)
        .Text("version", view.ver)
        .Number("version_raw", regs[SoftVersion])
        .Text("checksum", view.cs)
        .Object("valve1", valve(Open1Ms, Close1Ms, Over1Ms))
        .Object("valve2", valve(Open2Ms, Close2Ms, Over2Ms))
        .Object("inputs", JsonObject()
                              .Number("raw", inputs)
                              .Flag("valve1_open", bit(kValve1OpenEnd))
                              .Flag("valve1_closed", bit(kValve1ClosedEnd))
                              .Flag("valve2_open", bit(kValve2OpenEnd))
                              .Flag("valve2_closed", bit(kValve2ClosedEnd))
                              .Flag("button", bit(kButton))
                              .Flag("relay", bit(kAlarmRelay)));
}

JsonObject SetupJson(device::SetupBlock regs) {
    // The high word is shifted up 16 bits and the low word is or'ed in: hi 1 and lo 2 give 65538.
    const std::uint32_t serial = std::uint32_t{regs[SerNumHi]} << 16 | regs[SerNumLo];
    return JsonObject()
        .Number("serial", serial)
        .Number("address", regs[ModbusAdr])
        .Number("motor_time_ms", regs[MotorTime])
        .Number("alarm_time_min", regs[AlarmTime])
        .Number("sensor_time_ms", regs[SensorTime])
        .Number("clean_time_s", regs[CleanTime])
        .Text("valves", (regs[Config0] & kConfigValvesInTurn) ? "in-turn" : "together")
        .Number("config0", regs[Config0]);
}

JsonObject DeviceInfoJson(const protocol::DeviceRecord& info) {
    return JsonObject()
        .Text("device", protocol::DeviceText(info))
        .Text("version", protocol::VersionText(info.ver))
        .Number("version_raw", info.ver)
        .Text("cpu", protocol::CpuText(info))
        .Number("hw_id", info.hwId)
        .Number("size", info.size)
        .Text("corr_code", protocol::Hex8Text(info.corrCode));
}

}  // namespace device
