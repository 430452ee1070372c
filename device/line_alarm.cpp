// The texts of a line's alarm, each naming its controller.
#include "device/line_alarm.h"

namespace device {

// A serial number of 0 counts as not yet read: address 5 with serial 0 gives only "устройство 5".
std::string UnitName(std::uint8_t address, std::uint32_t serial) {
    std::string name = "устройство " + std::to_string(address);
    if (serial != 0) name += " (S/N " + std::to_string(serial) + ")";
    return name;
}

std::string UnitAlarmText(const AlarmSummary& alarm, const std::string& unit) {
    std::string fault;
    if (!alarm.faulty.empty()) fault = "Неисправность: " + SensorNumbersText(alarm.faulty);
    // The fault suffix is built for every level but used only for floods; a kFault text already
    // lists the faulty sensors after the unit.
    switch (alarm.level) {
        case AlarmLevel::kNone:
            return {};
        case AlarmLevel::kFault:
            return "Неисправность: " + unit + ", " + SensorNumbersText(alarm.faulty);
        case AlarmLevel::kFlood:
            break;
    }
    std::string text = alarm.flooded.empty() ? "Авария: реле \"Авария\" включено, " + unit
                                             : "Авария: протечка, " + unit + ", " + SensorNumbersText(alarm.flooded);
    if (!fault.empty()) text += ". " + fault;
    return text;
}

AlarmSummary LineAlarm(const std::vector<UnitAlarm>& units) {
    AlarmSummary line;
    std::string floods;
    std::string faults;
    for (const UnitAlarm& u : units) {
        // Relies on the enum order kNone < kFault < kFlood, so one flooded controller raises the
        // whole line to kFlood.
        if (u.alarm.level > line.level) line.level = u.alarm.level;
        line.relay = line.relay || u.alarm.relay;
        // Controllers at kFault and kNone share the fault list; a kNone one gives empty text and
        // is skipped below.
        std::string& to = u.alarm.level == AlarmLevel::kFlood ? floods : faults;
        const std::string text = UnitAlarmText(u.alarm, u.unit);
        if (text.empty()) continue;
        if (!to.empty()) to += "; ";
        to += text;
    }
    line.text = floods;
    // Floods come first: a flood text A and a fault text B give "A; B", and B alone stays B
    // without a leading separator.
    if (!faults.empty()) line.text += (line.text.empty() ? "" : "; ") + faults;
    return line;
}

}  // namespace device
