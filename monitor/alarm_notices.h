// What the monitor tells the desktop about: an alarm that starts (with its
// sensors), grows or clears, a sensor that reports a fault, a controller that
// has not answered for a while, and its return. Decided by one pure function
// over what the poll thread reports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/alarm_summary.h"

namespace monitor {

// How long the controller must stay silent before the loss is told.
inline constexpr std::uint32_t kLostNoticeMs = 30000;

struct Notice {
    enum class Kind { kAlarmStarted, kAlarmCleared, kLost, kBack, kSensorFault };
    Kind kind;
    std::string summary;
    std::string body;
    bool urgent = false;  // shown as critical: it stays until the user closes it
    // A notice replaces the desktop's notification of the same tag in place
    // (the alarm as it grows), and first withdraws the one tagged `closes`
    // (the alarm once it is over, the loss once the controller is back).
    std::string tag;
    std::string closes;
    bool operator==(const Notice&) const = default;
};

// The tags: one notification each at a time.
inline constexpr char kAlarmTag[] = "alarm";
inline constexpr char kLostTag[] = "lost";

// What the decision keeps between two reports.
struct NoticeWatch {
    bool connected = false;
    bool lost = false;           // connected once, silent since `lostAt`
    std::uint32_t lostAt = 0;    // tick of the loss
    bool lostTold = false;       // the loss has been notified
    bool alarm = false;          // an alarm (AlarmLevel::kFlood) is known
    std::uint32_t alarmAt = 0;   // tick of the read that showed it first
    std::vector<int> flooded;    // the sensors already notified as wet
    std::vector<int> faulty;     // the sensors already notified as faulty
    bool operator==(const NoticeWatch&) const = default;
};

// One report: a state block read (its alarm), the controller lost (a status
// other than connected, or a lost device), or the clock only.
struct NoticeEvent {
    enum class Kind { kState, kLost, kTick };
    Kind kind;
    std::uint32_t now;   // tick in milliseconds, wrapping
    device::AlarmSummary alarm;  // for kState
};

struct NoticeStep {
    NoticeWatch watch;
    std::vector<Notice> notices;
};

// The next watch and what to notify. An alarm known when the controller was
// lost stays known: it is told as cleared only when a read shows it gone.
NoticeStep NextNotices(const NoticeWatch& watch, const NoticeEvent& event, std::uint32_t lostDelayMs = kLostNoticeMs);

// A notice about one controller of a line with several: its summary names
// the controller ("Авария: протечка, устройство 5 (S/N 21050043)"), and its
// tags are the controller's own, so one controller's notice never replaces
// or withdraws another's.
Notice ForUnit(Notice notice, const std::string& unit, std::uint8_t address);

}  // namespace monitor
