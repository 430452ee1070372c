// The decision what to tell the desktop, from one report to the next.
#include "monitor/alarm_notices.h"

#include <algorithm>

namespace monitor {

namespace {

// Urgent and tagged as the alarm. The summary names the flooded sensors, or falls back to the
// relay when no sensor is wet.
Notice AlarmStarted(const device::AlarmSummary& alarm) {
    if (alarm.flooded.empty())
        return {Notice::Kind::kAlarmStarted, "Авария", "Реле \"Авария\" включено", true, kAlarmTag, ""};
    return {Notice::Kind::kAlarmStarted, "Авария: протечка", "Датчик " + device::NumberList(alarm.flooded), true, kAlarmTag, ""};
}

// Which sensors were wet and for how long the program saw the alarm.
Notice AlarmCleared(const NoticeWatch& w, std::uint32_t now) {
    // The duration is an unsigned tick difference: alarmAt 4294967000 and now 9704 give 10000 ms,
    // shown as 10 s. The notice closes the alarm tag, so the urgent alarm notification is
    // withdrawn.
    std::string body;
    if (!w.flooded.empty()) body = "Датчик " + device::NumberList(w.flooded) + ". ";
    body += "Длительность аварии: " + device::DurationText(static_cast<std::uint32_t>(now - w.alarmAt) / 1000);
    return {Notice::Kind::kAlarmCleared, "Авария снята", body, false, "cleared", kAlarmTag};
}

// Each sensor gets its own tag, so a fault of one sensor never replaces another's.
Notice SensorFault(int number, std::uint16_t code) {
    const std::string n = std::to_string(number);
    return {Notice::Kind::kSensorFault, "Неисправность датчика " + n + ": " + device::SensorText(code),
            "Датчик " + n + " не обнаружит протечку, пока неисправность не устранена", false, "fault-" + n, ""};
}

// True when every number of `part` is in `all`; an empty `part` always counts as included.
bool Includes(const std::vector<int>& all, const std::vector<int>& part) {
    return std::all_of(part.begin(), part.end(),
                       [&](int n) { return std::find(all.begin(), all.end(), n) != all.end(); });
}

}  // namespace

// Works on a copy of `watch`, so the caller's watch changes only by taking the returned step.
NoticeStep NextNotices(const NoticeWatch& watch, const NoticeEvent& event, std::uint32_t lostDelayMs) {
    NoticeStep step{watch, {}};
    NoticeWatch& w = step.watch;
    switch (event.kind) {
        case NoticeEvent::Kind::kState: {
            // The return is told only after a told loss; a silence shorter than the delay passes
            // without either notice.
            if (w.lostTold)
                step.notices.push_back(
                    {Notice::Kind::kBack, "Связь с контроллером восстановлена", "", false, "back", kLostTag});
            w.connected = true;
            w.lost = false;
            w.lostTold = false;
            const bool alarm = event.alarm.level == device::AlarmLevel::kFlood;
            // For example, with {1} already told, a read of {1,3} or of {3} is told again under
            // the same tag, but a later read of {1} alone is not.
            if (alarm && (!w.alarm || !Includes(w.flooded, event.alarm.flooded))) {
                // A start, or water at one more sensor during the alarm.
                step.notices.push_back(AlarmStarted(event.alarm));
            } else if (!alarm && w.alarm) {
                step.notices.push_back(AlarmCleared(w, event.now));
            }
            // The start time is set only when the alarm begins, so growth does not shorten the
            // cleared notice's duration.
            if (alarm && !w.alarm) w.alarmAt = event.now;
            w.alarm = alarm;
            if (!alarm) {
                w.flooded.clear();
            } else {
                // The told set only grows during an alarm, sorted. A sensor that dries while the
                // alarm holds is still named in the cleared notice.
                for (int n : event.alarm.flooded)
                    if (std::find(w.flooded.begin(), w.flooded.end(), n) == w.flooded.end()) w.flooded.push_back(n);
                std::sort(w.flooded.begin(), w.flooded.end());
            }
            // A sensor's fault is told when it starts; one that ends and
            // comes back is told again.
            std::vector<int> faulty;
            // faultCodes is matched to faulty by index. A sensor without a code at its index is
            // kept as faulty but never told.
            for (std::size_t i = 0; i < event.alarm.faulty.size(); ++i) {
                const int n = event.alarm.faulty[i];
                if (std::find(w.faulty.begin(), w.faulty.end(), n) == w.faulty.end() &&
                    i < event.alarm.faultCodes.size())
                    step.notices.push_back(SensorFault(n, event.alarm.faultCodes[i]));
                faulty.push_back(n);
            }
            // The watch keeps only the current faults, so a sensor that recovers and faults again
            // is told again.
            w.faulty = std::move(faulty);
            break;
        }
        case NoticeEvent::Kind::kLost:
            // A loss counts only while connected, so repeated losses keep the first lostAt, and a
            // controller never reached is not told as lost.
            if (w.connected) {
                w.connected = false;
                w.lost = true;
                w.lostAt = event.now;
            }
            break;
        case NoticeEvent::Kind::kTick:
            break;
    }
    // Unsigned difference: right across the wrap of the tick counter.
    if (w.lost && !w.lostTold && static_cast<std::uint32_t>(event.now - w.lostAt) >= lostDelayMs) {
        w.lostTold = true;
        step.notices.push_back({Notice::Kind::kLost, "Нет связи с контроллером",
                                "Контроллер не отвечает более " + std::to_string(lostDelayMs / 1000) + " с", false,
                                kLostTag, ""});
    }
    return step;
}

// For example, address 5 turns the tag "alarm" into "alarm-5"; an empty tag or `closes` stays
// empty.
Notice ForUnit(Notice notice, const std::string& unit, std::uint8_t address) {
    notice.summary += ", " + unit;
    const std::string suffix = "-" + std::to_string(address);
    if (!notice.tag.empty()) notice.tag += suffix;
    if (!notice.closes.empty()) notice.closes += suffix;
    return notice;
}

}  // namespace monitor
