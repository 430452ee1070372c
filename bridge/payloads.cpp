/*
 * Builds the JSON texts the bridge publishes for a controller (its state, settings, errors and
 * diagnostics) and the bridge's own online state, along with the local ISO 8601 timestamps they
 * carry. The device and protocol helpers decode the register blocks. Each function only assembles
 * JSON objects and arrays in a fixed member order and returns the text. Nothing is kept between
 * calls.
 */
#include "bridge/payloads.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "protocol/register_map.h"
#include "device/state_json.h"

namespace bridge {

std::string SensorProblem(std::uint16_t code) {
    // A code that is neither a fault nor the no-sensor code gives an empty string, which
    // StatePayload still lists as that sensor's entry.
    if (!device::IsSensorFault(code) && code != protocol::kSensorDisconnected) return "";
    // Codes up to kSensorShort have a text of their own, and higher fault codes are named by their
    // number.
    if (code <= protocol::kSensorShort) return device::SensorText(code);
    return "Неизвестный код датчика " + std::to_string(code);
}

std::string IsoTimeText(std::time_t seconds, int millis) {
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is seconds east of UTC, a POSIX field. For example, 10800 becomes 180 minutes and
    // prints "+03:00", and -19800 becomes -330 and prints "-05:30".
    const int offset = static_cast<int>(local.tm_gmtoff / 60);  // minutes east of UTC
    // The sign is printed separately, and the magnitude is kept under a day so the hours fit two
    // digits.
    const int away = std::abs(offset) % (24 * 60);
    char text[64];
    // millis % 1000 keeps the fraction to exactly three digits.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis % 1000,
                  offset < 0 ? '-' : '+', away / 60, away % 60);
    return text;
}

std::string IsoTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The millisecond count is split into whole seconds and the remainder, so 5250 ms gives 5
    // seconds and 250 millis.
    return IsoTimeText(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

std::uint32_t SerialOf(device::SetupBlock setup) {
    // The high register fills the upper 16 bits, so high 1 and low 2 give 65538.
    return std::uint32_t{setup[protocol::SerNumHi]} << 16 | setup[protocol::SerNumLo];
}

std::string StatePayload(device::StateBlock state, device::SetupBlock setup, const ValveMotions& motions,
                         const std::string& time) {
    using namespace protocol;
    // The state is decoded with '.' as the decimal separator.
    const device::StateView view = device::DecodeState(state, '.');
    device::JsonArray positions;
    for (const device::ValveMotion motion : motions) positions.Push(device::ValveMotionName(motion));
    device::JsonArray problems;
    // There is one entry per sensor, in sensor order, so a consumer can match entries to sensors
    // by position.
    for (int n = 0; n < 4; ++n) problems.Push(SensorProblem(state[Sensor1State + n]));
    // "relay" is "on" when the kAlarmRelay bit of the Inputs register is set.
    return device::JsonObject()
        .Number("address", setup[ModbusAdr])
        .Number("serial", SerialOf(setup))
        .Text("time", time)
        .Members(device::StateJson(state, view))
        .Text("relay", (state[Inputs] & kAlarmRelay) ? "on" : "off")
        .Array("valve_positions", positions)
        .Array("sensor_problems", problems)
        .Str();
}

std::string ErrorPayload(const std::string& time, const char* code, const std::string& text) {
    return device::JsonObject().Text("time", time).Text("code", code).Text("text", text).Str();
}

std::string DiagnosticsPayload(const std::string& lastSeen, std::uint32_t missed, std::uint32_t crcErrors,
                               const std::string& lineBusy) {
    device::JsonObject o;
    // An empty lastSeen (no reply yet) and an empty lineBusy become JSON null rather than an empty
    // string.
    if (lastSeen.empty())
        o.Null("last_seen");
    else
        o.Text("last_seen", lastSeen);
    o.Number("replies_missed", missed).Number("crc_errors", crcErrors);
    if (lineBusy.empty()) o.Null("line_busy");
    else o.Text("line_busy", lineBusy);
    return o.Str();
}

std::string BridgeStatePayload(bool online) {
    return device::JsonObject().Text("state", online ? "online" : "offline").Str();
}

std::string SettingsPayload(device::SetupBlock setup) { return device::SetupJson(setup).Str(); }

}  // namespace bridge
