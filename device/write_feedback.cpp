// Names of the window's writes and the texts built from them.
#include "device/write_feedback.h"

#include <string_view>

namespace device {

namespace {

// The group each command button stands in on the control page.
const char* CommandGroup(std::uint16_t reg) {
    // Only the four command registers have a group. WriteTargetText calls this only after
    // CommandFor matched an entry of kControlCommands, and every register there is one of these
    // four.
    switch (reg) {
        case protocol::AlarmCmd: return "Режим \"Авария\"";
        case protocol::CleanCmd: return "Режим \"Уборка\"";
        case protocol::ValveCmd: return "Клапаны";
        case protocol::BeepCmd: return "Звук";
        default: return nullptr;
    }
}

// The settings page's captions, without their units.
const char* SettingName(std::uint16_t reg) {
    switch (reg) {
        case protocol::ModbusAdr: return "Адрес MODBUS";
        case protocol::MotorTime: return "Длительность управления клапаном";
        case protocol::AlarmTime: return "Длительность звукового сигнала \"Авария\"";
        case protocol::SensorTime: return "Длительность задержки появления аварии";
        case protocol::CleanTime: return "Длительность режима \"Уборка\"";
        case protocol::Config0: return "Управление двумя клапанами";
        default: return nullptr;
    }
}

}  // namespace

// Returns the first entry equal in both register and value. For ValveCmd, 0 finds Открыть, 1 finds
// Закрыть, and any other value finds nothing.
const ControlCommand* CommandFor(std::uint16_t reg, std::uint16_t value) {
    for (const ControlCommand& c : kControlCommands)
        if (c.reg == reg && c.value == value) return &c;
    return nullptr;
}

std::string WriteTargetText(std::uint16_t reg, std::uint16_t value) {
    // A known command is tried first, then a setting name, then the bare register number. Writing
    // 1 to ValveCmd gives Команда "Закрыть" (Клапаны).
    if (const ControlCommand* c = CommandFor(reg, value))
        return std::string("Команда \"") + c->caption + "\" (" + CommandGroup(reg) + ")";
    if (const char* setting = SettingName(reg)) return std::string("Настройка \"") + setting + "\"";
    return "Регистр " + std::to_string(reg);
}

std::string WriteFailedBoxText(const std::vector<std::string>& targets) {
    std::string text(kWriteFailedText);
    for (const std::string& t : targets) text += "\n" + t;
    return text;
}

std::string CommandFeedbackText(const ControlCommand& command, CommandOutcome outcome) {
    // Sent is the default text, so any outcome other than Accepted or Refused reads as sent.
    std::string_view result = "отправлено";
    if (outcome == CommandOutcome::Accepted) result = "принято";
    if (outcome == CommandOutcome::Refused) result = "не принято";
    return std::string(command.caption) + ": " + std::string(result);
}

}  // namespace device
