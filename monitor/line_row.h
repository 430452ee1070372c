// One row of the monitor's line page: what a controller of the line shows
// (address, serial number, firmware, its alarm's text and look), decided
// from the poll thread's report without Qt.
#pragma once
#include <cstdint>
#include <string>

#include "device/alarm_summary.h"
#include "monitor/poll_thread.h"

namespace monitor {

// The ball of a row, in the alarm's colours: red a leak or the alarm relay,
// amber a sensor's fault or a controller that does not answer, green all
// well, grey nothing known yet.
enum class RowLook { kUnknown, kNormal, kFault, kOffline, kFlood };

struct LineRow {
    std::string address;  // "5"
    std::string serial;   // "21050043"; empty while not known
    std::string version;  // "1.2"; empty while no state is known
    std::string text;     // the alarm summary, "Норма", "Нет связи" or "Опрос..."
    RowLook look = RowLook::kUnknown;
    device::AlarmSummary alarm;  // what the state says (none while offline)
};

LineRow MakeLineRow(const LineUnitReport& unit);

}  // namespace monitor
