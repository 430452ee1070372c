// What the monitor tells the desktop about: an alarm that starts (with its
// sensors) or clears, a controller that has not answered for a while, and its
// return. Decided by one pure function over what the poll thread reports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/alarm_summary.h"

namespace monitor {

// How long the controller must stay silent before the loss is told.
inline constexpr std::uint32_t kLostNoticeMs = 30000;

struct Notice {
    enum class Kind { kAlarmStarted, kAlarmCleared, kLost, kBack };
    Kind kind;
    std::string summary;
    std::string body;
    bool urgent = false;  // shown as critical: it stays until the user closes it
    bool operator==(const Notice&) const = default;
};

// What the decision keeps between two reports.
struct NoticeWatch {
    bool connected = false;
    bool lost = false;           // connected once, silent since `lostAt`
    std::uint32_t lostAt = 0;    // tick of the loss
    bool lostTold = false;       // the loss has been notified
    bool alarm = false;          // an alarm (AlarmLevel::kFlood) is known
    std::vector<int> flooded;    // the sensors already notified as wet
    bool operator==(const NoticeWatch&) const = default;
};

// One report: a state block read (its alarm), the controller lost (a status
// other than connected, or a lost device), or the clock only.
struct NoticeEvent {
    enum class Kind { kState, kLost, kTick };
    Kind kind;
    std::uint32_t now;   // tick in milliseconds, wrapping
    AlarmSummary alarm;  // for kState
};

struct NoticeStep {
    NoticeWatch watch;
    std::vector<Notice> notices;
};

// The next watch and what to notify. An alarm known when the controller was
// lost stays known: it is told as cleared only when a read shows it gone.
NoticeStep NextNotices(const NoticeWatch& watch, const NoticeEvent& event, std::uint32_t lostDelayMs = kLostNoticeMs);

}  // namespace monitor
