// The alarm of a whole line: each controller's alarm text naming the
// controller ("Авария: протечка, устройство 5 (S/N 21050043), датчик 1"), and
// the line's alarm made of them for the banner and the tray.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/alarm_summary.h"

namespace device {

// "устройство 5 (S/N 21050043)"; "устройство 5" while its serial number is
// not known (0).
std::string UnitName(std::uint8_t address, std::uint32_t serial);

// `alarm`'s text with `unit` named after what happened: "Авария: протечка,
// <unit>, датчик 1", "Авария: реле \"Авария\" включено, <unit>",
// "Неисправность: <unit>, датчик 2"; empty at kNone.
std::string UnitAlarmText(const AlarmSummary& alarm, const std::string& unit);

struct UnitAlarm {
    std::string unit;  // UnitName
    AlarmSummary alarm;
};

// The line's alarm: the highest level of its controllers, the relay when any
// has it on, and the texts of those with an alarm, the floods first, joined
// by "; ". The sensor lists stay empty: they belong to one controller.
AlarmSummary LineAlarm(const std::vector<UnitAlarm>& units);

}  // namespace device
