// Commands of the stand-in controller's interactive control.
#include "sim/control_console.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "protocol/register_map.h"
#include "sim/decimal_text.h"
#include "sim/simulator.h"

namespace sim {

namespace {

// Splits on runs of spaces, tabs and carriage returns, so a line that ends in "\r" still parses.
// For example, "  trip\t2\r" gives {"trip", "2"}. The views point into `line`, which must outlive
// them.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Casts to int only after ParseDecimal has checked the bounds, so the narrowing cannot overflow.
// Callers pass a non-negative min, which the cast to uint64 needs.
bool Number(std::string_view text, int min, int max, int& out) {
    std::uint64_t value = 0;
    if (!ParseDecimal(text, static_cast<std::uint64_t>(min), static_cast<std::uint64_t>(max), value)) return false;
    out = static_cast<int>(value);
    return true;
}

// Always "0x" and four upper-case hex digits: 260 gives "0x0104". The 8-byte buffer holds those
// six characters and the terminator.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

// Static, so the text is available without a simulator.
const char* ControlConsole::HelpText() {
    return "Commands:\n"
           "  trip N        flood sensor N (1-4) reports water\n"
           "  clear N       flood sensor N back in norm\n"
           "  sensor N C    sensor N reports code C: 0 not connected, 1 norm, 2 flood, 3 short circuit\n"
           "  press         hold the button down\n"
           "  release       let the button go\n"
           "  mute          the controller stops hearing the line (as if disconnected)\n"
           "  unmute        the controller hears the line again\n"
           "  bad-crc       the controller's replies go out with a wrong CRC\n"
           "  good-crc      its replies are sound again\n"
           "  refuse-blocks its boot loader refuses every block write (its flash no longer programs)\n"
           "  accept-blocks its boot loader writes blocks again\n"
           "  show          show the registers\n"
           "  @A COMMAND    the same for the controller at address A, when the line has several\n"
           "                (trip, clear, sensor, press, release, mute, unmute, bad-crc, good-crc,\n"
           "                refuse-blocks, accept-blocks, show);\n"
           "                without it: the first\n"
           "  help          show this text\n"
           "  quit          end the program\n";
}

// An optional leading @A picks the unit index through simulator_.UnitAt and is removed before
// matching. Without it, unit 0 is used. Each command matches on its name and its exact word count,
// so `trip` with no number, or `press 1`, falls through to the unknown-command answer.
std::string ControlConsole::Execute(std::string_view line, bool& quit) {
    std::vector<std::string_view> words = Words(line);
    if (words.empty()) return "";
    std::size_t unit = 0;
    if (words[0].starts_with('@')) {
        int address = 0;
        // Bad or out-of-range address text is answered before any lookup.
        if (!Number(words[0].substr(1), 1, 247, address)) return "error: address 1 to 247\n";
        const auto found = simulator_.UnitAt(static_cast<std::uint8_t>(address));
        if (!found) return "error: no controller at address " + std::to_string(address) + "\n";
        unit = *found;
        words.erase(words.begin());
        // help, quit and exit act on the program, not on a controller, so they are refused after
        // an address prefix, as is a bare prefix.
        if (words.empty() || words[0] == "help" || words[0] == "quit" || words[0] == "exit")
            return "error: '@" + std::to_string(address) + "' needs a command for the controller (type help)\n";
    }
    const std::string_view command = words[0];
    // arity(n) holds when exactly n arguments follow the command word.
    const auto arity = [&](std::size_t n) { return words.size() == n + 1; };

    int sensor = 0;
    int code = 0;
    // trip and clear are shorthand for the sensor codes flood and normal.
    if ((command == "trip" || command == "clear") && arity(1)) {
        if (!Number(words[1], 1, 4, sensor)) return "error: sensor number 1 to 4\n";
        simulator_.SetSensor(sensor, command == "trip" ? protocol::kSensorFlood : protocol::kSensorNormal, unit);
        return "ok\n";
    }
    if (command == "sensor" && arity(2)) {
        if (!Number(words[1], 1, 4, sensor)) return "error: sensor number 1 to 4\n";
        // The sensor number is checked before the code, so a line with both wrong reports the
        // sensor.
        if (!Number(words[2], 0, 3, code)) return "error: sensor code 0 to 3\n";
        simulator_.SetSensor(sensor, static_cast<std::uint16_t>(code), unit);
        return "ok\n";
    }
    if ((command == "press" || command == "release") && arity(0)) {
        simulator_.SetButton(command == "press", unit);
        return "ok\n";
    }
    if ((command == "mute" || command == "unmute") && arity(0)) {
        simulator_.SetMuted(command == "mute", unit);
        return "ok\n";
    }
    if ((command == "bad-crc" || command == "good-crc") && arity(0)) {
        simulator_.SetBadCrc(command == "bad-crc", unit);
        return "ok\n";
    }
    if ((command == "refuse-blocks" || command == "accept-blocks") && arity(0)) {
        simulator_.SetRefuseBlocks(command == "refuse-blocks", unit);
        return "ok\n";
    }
    // Show and help are allowed only with no arguments; extra words make the line unknown.
    if (command == "show" && arity(0)) return Show(unit);
    if (command == "help" && arity(0)) return HelpText();
    if ((command == "quit" || command == "exit") && arity(0)) {
        quit = true;
        return "bye\n";
    }
    // Echoes the whole original line, @ prefix included, not only the command word.
    return "error: unknown command '" + std::string(line) + "' (type help)\n";
}

// Reads each register block once and formats it line by line. The serial number is rebuilt as
// SerNumHi shifted left 16 bits, or-ed with SerNumLo: Hi 321 and Lo 12986 give 21050042.
std::string ControlConsole::Show(std::size_t unit) {
    using namespace protocol;
    const auto s = simulator_.StateRegs(unit);
    const auto h = simulator_.SetupRegs(unit);
    std::ostringstream out;
    out << "mode " << (simulator_.InBootLoader(unit) ? "boot-loader" : "application") << '\n';
    out << "AlarmSec " << s[AlarmSec] << "  CleanSec " << s[CleanSec] << "  Valve1State " << s[Valve1State]
        << "  Valve2State " << s[Valve2State] << '\n';
    out << "Sensor1State " << s[Sensor1State] << "  Sensor2State " << s[Sensor2State] << "  Sensor3State "
        << s[Sensor3State] << "  Sensor4State " << s[Sensor4State] << '\n';
    out << "SoftVersion " << Hex4(s[SoftVersion]) << "  SoftCS " << Hex4(s[SoftCS]) << "  Inputs "
        << Hex4(s[Inputs]) << '\n';
    out << "Open1Ms " << s[Open1Ms] << "  Close1Ms " << s[Close1Ms] << "  Open2Ms " << s[Open2Ms] << "  Close2Ms "
        << s[Close2Ms] << "  Over1Ms " << s[Over1Ms] << "  Over2Ms " << s[Over2Ms] << '\n';
    out << "ModbusAdr " << h[ModbusAdr] << "  ValveCmd " << h[ValveCmd] << "  AlarmCmd " << h[AlarmCmd]
        << "  CleanCmd " << h[CleanCmd] << "  BeepCmd " << h[BeepCmd] << '\n';
    out << "MotorTime " << h[MotorTime] << "  AlarmTime " << h[AlarmTime] << "  SensorTime " << h[SensorTime]
        << "  CleanTime " << h[CleanTime] << "  Config0 " << Hex4(h[Config0]) << '\n';
    out << "SerNumLo " << h[SerNumLo] << "  SerNumHi " << h[SerNumHi] << "  (S/N "
        << (std::uint32_t{h[SerNumHi]} << 16 | h[SerNumLo]) << ")\n";
    return out.str();
}

}  // namespace sim
