// Events from two consecutive state reads.
#include "journal/state_events.h"

#include "device/state_model.h"

namespace journal {

namespace {

using namespace protocol;

constexpr StateReg kValveReg[2] = {Valve1State, Valve2State};
constexpr StateReg kOpenMsReg[2] = {Open1Ms, Open2Ms};
constexpr StateReg kCloseMsReg[2] = {Close1Ms, Close2Ms};
constexpr StateReg kOverMsReg[2] = {Over1Ms, Over2Ms};

std::string SensorName(int n) { return "датчик " + std::to_string(n); }

// Said after a comma, so in lower case; the sensor page's text of a short
// starts a line of its own.
std::string SensorFaultText(std::uint16_t code) {
    return code == kSensorShort ? "замыкание" : "код " + std::to_string(code);
}

}  // namespace

bool IsFlood(std::uint16_t code) { return code == kSensorFlood; }

std::vector<DerivedEvent> EventsBetween(const StateBlock* previous, StateBlock current, char decimalSep) {
    std::vector<DerivedEvent> events;
    for (int n = 1; n <= 4; ++n) {
        const auto reg = static_cast<std::size_t>(Sensor1State + n - 1);
        const std::uint16_t now = current[reg];
        const bool first = previous == nullptr;
        const std::uint16_t before = first ? std::uint16_t{kSensorNormal} : (*previous)[reg];
        if (before == now) continue;
        const std::string after = device::SensorText(now);
        // Ends before begins: a flood that turns into a short ends as a
        // flood, then begins as a fault; a fault that changes its code ends
        // and begins anew.
        if (IsFlood(before)) events.push_back({kind::kLeakEnd, "Протечка устранена: " + SensorName(n), after});
        if (device::IsSensorFault(before))
            events.push_back({kind::kFaultEnd, "Неисправность устранена: " + SensorName(n), after});
        if (IsFlood(now)) events.push_back({kind::kLeakBegin, "Протечка: " + SensorName(n), after});
        // The text names the fault: the detail would only say it again.
        if (device::IsSensorFault(now))
            events.push_back({kind::kFaultBegin, "Неисправность: " + SensorName(n) + ", " + SensorFaultText(now), ""});
    }

    const bool relayNow = current[Inputs] & kAlarmRelay;
    const bool relayBefore = previous ? ((*previous)[Inputs] & kAlarmRelay) != 0 : false;
    if (relayNow && !relayBefore) events.push_back({kind::kRelayOn, "Реле \"Авария\" включено", ""});
    if (!relayNow && relayBefore) events.push_back({kind::kRelayOff, "Реле \"Авария\" выключено", ""});

    if (previous == nullptr) return events;
    for (int v = 0; v < 2; ++v) {
        const std::uint16_t now = current[kValveReg[v]];
        const std::uint16_t before = (*previous)[kValveReg[v]];
        const std::string name = "Клапан " + std::to_string(v + 1);
        if (now != before && (now == kValveOpen || now == kValveClosed)) {
            const bool open = now == kValveOpen;
            const std::uint16_t ms = current[open ? kOpenMsReg[v] : kCloseMsReg[v]];
            // A controller that has not moved the valve since its start (the
            // valve found at an end sensor after a reconnect) has timed no
            // travel: a time of 0 is no travel time.
            if (ms == 0)
                events.push_back({kind::kValve, name + ": " + device::ValveText(now), ""});
            else
                events.push_back({kind::kValve, name + ": " + device::ValveText(now) + " за " +
                                                    device::MsAsSecText(ms, decimalSep),
                                  std::string(open ? "открывание " : "закрывание ") + std::to_string(ms) + " мс"});
        }
        const std::uint16_t over = current[kOverMsReg[v]];
        if (over != 0 && over != (*previous)[kOverMsReg[v]])
            events.push_back({kind::kOverload, "Перегрузка: клапан " + std::to_string(v + 1) + ", " +
                                                   device::OverloadText(over),
                              ""});
    }
    return events;
}

}  // namespace journal
