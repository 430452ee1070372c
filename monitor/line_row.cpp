// The texts and look of a line page's row.
#include "monitor/line_row.h"

#include "device/state_model.h"

namespace monitor {

LineRow MakeLineRow(const LineUnitReport& unit) {
    LineRow row;
    row.address = std::to_string(unit.address);
    if (unit.setupKnown) row.serial = std::to_string(unit.Serial());
    if (unit.stateKnown) row.version = device::VersionText(unit.state[protocol::SoftVersion]);
    if (!unit.online) {
        // Not answered yet, or taken as lost: amber only once lost.
        row.look = unit.lost ? RowLook::kOffline : RowLook::kUnknown;
        row.text = unit.lost ? "Нет связи" : "Опрос...";
        return row;
    }
    row.alarm = device::SummariseAlarm(device::StateBlock(unit.state));
    switch (row.alarm.level) {
        case device::AlarmLevel::kFlood: row.look = RowLook::kFlood; break;
        case device::AlarmLevel::kFault: row.look = RowLook::kFault; break;
        case device::AlarmLevel::kNone: row.look = RowLook::kNormal; break;
    }
    row.text = row.alarm.text.empty() ? "Норма" : row.alarm.text;
    return row;
}

}  // namespace monitor
