// Commands that arrive on BASE/<serial>/set/<what>, turned into the register
// writes the window's buttons and its settings write queue, refused where
// the window refuses the value. Pure functions.
//
// <what>: valves (open, close), stop_alarm, clean_start, clean_stop, beep
// (any payload), valve_mode (together, in-turn), and the numbers named as the
// settings JSON names them: motor_time_ms, alarm_time_min, sensor_time_ms,
// clean_time_s (a whole number 0..65535; "12000.0" is 12000).
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "device/state_model.h"

namespace bridge {

inline constexpr std::array<const char*, 10> kCommandNames{
    "valves",      "stop_alarm",  "clean_start",    "clean_stop",     "beep",
    "valve_mode",  "motor_time_ms", "alarm_time_min", "sensor_time_ms", "clean_time_s",
};

struct CommandPlan {
    std::vector<device::RegisterWrite> writes;  // queued in this order
    bool rereadSetup = false;                    // a settings write: read them back, as the window does
};

// `last` is the controller's last settings block. False, with the reason in
// the window's words for BASE/<serial>/error, for an unknown command or a
// value the window would not write.
bool PlanCommand(std::string_view what, std::string_view payload, device::SetupBlock last, CommandPlan& plan,
                 std::string& error);

}  // namespace bridge
