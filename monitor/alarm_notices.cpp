// The decision what to tell the desktop, from one report to the next.
#include "monitor/alarm_notices.h"

#include <algorithm>

namespace monitor {

namespace {

Notice AlarmStarted(const AlarmSummary& alarm) {
    if (alarm.flooded.empty()) return {Notice::Kind::kAlarmStarted, "Авария", "Реле \"Авария\" включено", true};
    return {Notice::Kind::kAlarmStarted, "Авария: протечка", "Датчик " + NumberList(alarm.flooded), true};
}

bool Includes(const std::vector<int>& all, const std::vector<int>& part) {
    return std::all_of(part.begin(), part.end(),
                       [&](int n) { return std::find(all.begin(), all.end(), n) != all.end(); });
}

}  // namespace

NoticeStep NextNotices(const NoticeWatch& watch, const NoticeEvent& event, std::uint32_t lostDelayMs) {
    NoticeStep step{watch, {}};
    NoticeWatch& w = step.watch;
    switch (event.kind) {
        case NoticeEvent::Kind::kState: {
            if (w.lostTold) step.notices.push_back({Notice::Kind::kBack, "Связь с контроллером восстановлена", "", false});
            w.connected = true;
            w.lost = false;
            w.lostTold = false;
            const bool alarm = event.alarm.level == AlarmLevel::kFlood;
            if (alarm && (!w.alarm || !Includes(w.flooded, event.alarm.flooded))) {
                // A start, or water at one more sensor during the alarm.
                step.notices.push_back(AlarmStarted(event.alarm));
            } else if (!alarm && w.alarm) {
                step.notices.push_back({Notice::Kind::kAlarmCleared, "Авария снята", "", false});
            }
            w.alarm = alarm;
            if (!alarm) {
                w.flooded.clear();
            } else {
                for (int n : event.alarm.flooded)
                    if (std::find(w.flooded.begin(), w.flooded.end(), n) == w.flooded.end()) w.flooded.push_back(n);
                std::sort(w.flooded.begin(), w.flooded.end());
            }
            break;
        }
        case NoticeEvent::Kind::kLost:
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
                                "Контроллер не отвечает более " + std::to_string(lostDelayMs / 1000) + " с", false});
    }
    return step;
}

}  // namespace monitor
