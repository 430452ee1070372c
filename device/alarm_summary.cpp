// The alarm read from a state block, and the banner's text.
#include "device/alarm_summary.h"

namespace device {

std::string NumberList(const std::vector<int>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

std::string SensorNumbersText(const std::vector<int>& numbers) { return "датчик " + NumberList(numbers); }

AlarmSummary SummariseAlarm(StateBlock regs) {
    AlarmSummary s;
    for (int n = 1; n <= 4; ++n) {
        const std::uint16_t code = regs[protocol::Sensor1State + n - 1];
        if (code == protocol::kSensorFlood) s.flooded.push_back(n);
        if (IsSensorFault(code)) {
            s.faulty.push_back(n);
            s.faultCodes.push_back(code);
        }
    }
    s.relay = (regs[protocol::Inputs] & protocol::kAlarmRelay) != 0;

    std::string fault;
    if (!s.faulty.empty()) fault = "Неисправность: " + SensorNumbersText(s.faulty);
    if (!s.flooded.empty() || s.relay) {
        s.level = AlarmLevel::kFlood;
        // The relay stays on after the water has gone, until the alarm is
        // stopped: then there is no sensor to name.
        s.text = s.flooded.empty() ? "Авария: реле \"Авария\" включено"
                                   : "Авария: протечка, " + SensorNumbersText(s.flooded);
        if (!fault.empty()) s.text += ". " + fault;
    } else if (!fault.empty()) {
        s.level = AlarmLevel::kFault;
        s.text = fault;
    }
    return s;
}

}  // namespace device
