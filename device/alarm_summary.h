// What one state block says about an alarm: the sensors reporting water or a
// fault, the alarm relay, and the text of the window's alarm banner.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/state_model.h"

namespace device {

enum class AlarmLevel {
    kNone,   // nothing to show
    kFault,  // a sensor reports a fault (short circuit or an unknown code)
    kFlood,  // a sensor reports water, or the alarm relay is on
};

struct AlarmSummary {
    AlarmLevel level = AlarmLevel::kNone;
    std::vector<int> flooded;  // sensor numbers 1..4 reporting water
    std::vector<int> faulty;   // sensor numbers 1..4 reporting a fault
    std::vector<std::uint16_t> faultCodes;  // what each of `faulty` reports, in its order
    bool relay = false;        // the alarm relay is on
    // The banner: "Авария: протечка, датчик 1, 3", with ". Неисправность:
    // датчик 2" added for faults; empty at kNone.
    std::string text;
    bool operator==(const AlarmSummary&) const = default;
};

AlarmSummary SummariseAlarm(StateBlock regs);

// "1, 3"
std::string NumberList(const std::vector<int>& numbers);
// "датчик 1, 3"
std::string SensorNumbersText(const std::vector<int>& numbers);

}  // namespace device
