// Where a valve is and which way it goes, from what the controller itself
// reports. The controller's valve code says only "between" while a valve
// travels; which way comes, in this order of trust, from the valve command
// register read back since the travel began, from the alarm (a leak makes the
// controller close), and from the end the valve was last seen at. Where none
// of them tells, the way is unknown: a closure must never be shown as an
// opening because a program guessed from its own last command.
#pragma once
#include <cstdint>
#include <optional>

namespace device {

enum class ValveMotion { kOpen, kClosed, kOpening, kClosing, kUnknown };

struct ValveEvidence {
    std::uint16_t code = 0;                // Valve1State or Valve2State
    std::optional<std::uint16_t> command;  // ValveCmd read after the travel began (0 open, 1 close)
    bool alarmRelay = false;               // the alarm relay is on
    std::optional<bool> lastEndClosed;     // the end switch last seen on: true closed, false open
};

ValveMotion ValveMotionOf(const ValveEvidence& evidence);

// Home Assistant's valve states: "open", "closed", "opening", "closing",
// and "unknown".
const char* ValveMotionName(ValveMotion motion);

}  // namespace device
