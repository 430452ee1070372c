// What a queued write was for, in the words of the window: a command of the
// control page or a setting of the settings page. The texts of the error box
// for failed writes and of the command feedback in the status bar.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/state_model.h"

namespace device {

// The command of the control page that writes `value` to `reg`, or none.
const ControlCommand* CommandFor(std::uint16_t reg, std::uint16_t value);

// The write named for the user: Команда "Закрыть" (Клапаны), Настройка
// "Адрес MODBUS", or Регистр N for a write the window does not make itself.
std::string WriteTargetText(std::uint16_t reg, std::uint16_t value);

// The error box for failed writes: the first line as the program has always
// shown it, then what failed, one line each.
std::string WriteFailedBoxText(const std::vector<std::string>& targets);

// The status-bar text after a command button: sent, then accepted or not.
enum class CommandOutcome { Sent, Accepted, Refused };
std::string CommandFeedbackText(const ControlCommand& command, CommandOutcome outcome);

}  // namespace device
