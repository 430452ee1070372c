/*
 * Maps a set/<what> command and its payload to the register writes of a CommandPlan. The button
 * commands valves, stop_alarm, clean_start, clean_stop and beep become one write, taken from
 * device::kControlCommands by button name. valve_mode and the four number settings are applied as
 * a SettingChange to the last settings block, encoded into settings writes, and marked for a read
 * back. A failed plan is left empty and the refusal text is set in error.
 */
#include "bridge/commands.h"

#include <algorithm>
#include <cstdint>

#include "device/setting_change.h"
#include "device/setup_input.h"

namespace bridge {

namespace {

// Strips spaces, tabs, CR and LF at both ends, so "open\n" is taken as "open".
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A linear search by button name; returns nullptr when no command has that name.
const device::ControlCommand* Button(std::string_view name) {
    const auto found = std::find_if(device::kControlCommands.begin(), device::kControlCommands.end(),
                                    [&](const device::ControlCommand& c) { return name == c.button; });
    return found == device::kControlCommands.end() ? nullptr : &*found;
}

// The window's refusal of a settings field.
std::string Refused(std::string_view caption, std::string_view allowed) {
    return "Настройки не записаны. Недопустимое значение \"" + std::string(caption) + "\": допустимо " +
           std::string(allowed) + ".";
}

struct NumberDef {
    const char* what;
    device::SettingKey key;
    const char* caption;  // the window's, with the unit the bridge takes
};

// what is the topic segment and the JSON field; caption is used only in the refusal text.
constexpr NumberDef kNumbers[] = {
    {"motor_time_ms", device::SettingKey::kMotorTime, "Длительность управления клапаном, мс"},
    {"alarm_time_min", device::SettingKey::kAlarmTime, "Длительность звукового сигнала \"Авария\", мин"},
    {"sensor_time_ms", device::SettingKey::kSensorTime, "Длительность задержки появления аварии, мс"},
    {"clean_time_s", device::SettingKey::kCleanTime, "Длительность режима \"Уборка\", с"},
};

// Home Assistant's number entity sends "12000.0": a whole number written
// with a fraction of zeros is that whole number.
std::string_view WholePart(std::string_view text) {
    // "12000.0" and "12000.000" give "12000". "12000.5" is returned unchanged and then fails the
    // whole-number check. ".0" and "12." are also returned unchanged.
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return text;
    return text.find_first_not_of('0', dot + 1) == std::string_view::npos ? text.substr(0, dot) : text;
}

// Only the fields that differ from last after the change are written, and the settings are then
// read back.
void PlanSetting(device::SetupBlock last, const device::SettingChange& change, CommandPlan& plan) {
    plan.writes = device::EncodeSetupWrites(last, device::FieldsWithChanges(last, {change}));
    plan.rereadSetup = true;
}

}  // namespace

bool PlanCommand(std::string_view what, std::string_view payload, device::SetupBlock last, CommandPlan& plan,
                 std::string& error) {
    // Reset first, so a refusal returns an empty plan.
    plan = CommandPlan();
    payload = Trimmed(payload);
    const char* button = nullptr;
    if (what == "valves") {
        if (payload != "open" && payload != "close") {
            error = "Команда не выполнена. Недопустимое значение \"Клапаны\": допустимо open или close.";
            return false;
        }
        button = payload == "open" ? "ButtonClapOpen" : "ButtonCloseClap";
    } else if (what == "stop_alarm") {
        button = "ButtonStopAlarm";
    } else if (what == "clean_start") {
        button = "ButtonCleanStart";
    } else if (what == "clean_stop") {
        button = "ButtonCleanStop";
    } else if (what == "beep") {
        button = "ButtonBeep";
    }
    // stop_alarm, clean_start, clean_stop and beep ignore the payload.
    if (button) {
        const device::ControlCommand* command = Button(button);
        plan.writes.push_back({command->reg, command->value});
        // The valves' way is shown from the command register as the
        // controller holds it, not as this bridge last wrote it.
        plan.rereadSetup = what == "valves";
        return true;
    }

    if (what == "valve_mode") {
        if (payload != "together" && payload != "in-turn") {
            error = Refused("Управление двумя клапанами", "together или in-turn");
            return false;
        }
        PlanSetting(last, {device::SettingKey::kValves, payload == "together" ? "0" : "1"}, plan);
        return true;
    }
    for (const NumberDef& number : kNumbers) {
        if (what != number.what) continue;
        payload = WholePart(payload);
        // The window's own check: a whole number the register holds.
        if (!device::SetupInputValid(device::SetupInput::Whole, payload)) {
            error = Refused(number.caption, "от 0 до 65535");
            return false;
        }
        std::string value(payload);
        if (number.key == device::SettingKey::kMotorTime) {
            // The page holds the drive time in seconds.
            const unsigned ms = static_cast<unsigned>(std::stoul(value));
            // Adding 1000 and dropping the first digit pads the remainder to three digits. 12500
            // gives "500" and the value "12.500"; 12 gives "012" and "0.012".
            const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
            value = std::to_string(ms / 1000) + "." + fraction;
        }
        PlanSetting(last, {number.key, value}, plan);
        return true;
    }
    error = "Неизвестная команда \"" + std::string(what) + "\".";
    return false;
}

}  // namespace bridge
