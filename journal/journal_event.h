// One entry of the event journal and the kinds of entry the programs record.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace journal {

// Kinds, as stored and as given to filters (`brenvoltctl journal --kind`).
namespace kind {
inline constexpr char kLeakBegin[] = "leak-begin";    // a sensor reports a flood
inline constexpr char kLeakEnd[] = "leak-end";        // ... and no longer does
inline constexpr char kFaultBegin[] = "fault-begin";  // a sensor reports a short or an unknown code
inline constexpr char kFaultEnd[] = "fault-end";
inline constexpr char kRelayOn[] = "relay-on";        // the alarm relay
inline constexpr char kRelayOff[] = "relay-off";
inline constexpr char kValve[] = "valve";             // a valve has reached open or closed
inline constexpr char kOverload[] = "overload";       // a valve's motor was overloaded on its travel
inline constexpr char kConnected[] = "connected";
inline constexpr char kLost[] = "lost";
inline constexpr char kCommand[] = "command";         // a command sent, with its result
inline constexpr char kSettings[] = "settings";       // a setting written: old and new value
inline constexpr char kUpdate[] = "update";           // a firmware update begun, finished or failed
inline constexpr char kAppStart[] = "app-start";
inline constexpr char kChecksum[] = "checksum";
inline constexpr char kProgramStart[] = "program-start";  // the monitor window started ...
inline constexpr char kProgramEnd[] = "program-end";      // ... and closed
inline constexpr char kGap[] = "gap";                     // a time no program kept the journal
}  // namespace kind

inline constexpr std::array<std::string_view, 18> kKinds{
    kind::kLeakBegin, kind::kLeakEnd,  kind::kFaultBegin, kind::kFaultEnd,     kind::kRelayOn,     kind::kRelayOff,
    kind::kValve,     kind::kOverload, kind::kConnected,  kind::kLost,         kind::kCommand,     kind::kSettings,
    kind::kUpdate,    kind::kAppStart, kind::kChecksum,   kind::kProgramStart, kind::kProgramEnd, kind::kGap,
};
bool IsKnownKind(std::string_view kind);

// A kind in Russian, as the journal page's filter and the CSV's "Событие"
// column say it; a kind of a later version as it is.
std::string KindName(std::string_view kind);

// The kinds the monitor and brenvoltctl's monitor commands record (the
// updater's own kinds are kept in its journal), in the order a list offers
// them.
inline constexpr std::array<std::string_view, 15> kMonitorKinds{
    kind::kLeakBegin, kind::kLeakEnd,   kind::kFaultBegin,   kind::kFaultEnd,    kind::kRelayOn,
    kind::kRelayOff,  kind::kValve,     kind::kOverload,     kind::kConnected,   kind::kLost,
    kind::kCommand,   kind::kSettings,  kind::kProgramStart, kind::kProgramEnd,  kind::kGap,
};

// When an event happened: the wall clock in seconds (for ordering and age)
// and the local time to the second as people read it, "YYYY-MM-DD HH:MM:SS".
struct EventTime {
    std::int64_t unix = 0;
    std::string local;
    bool operator==(const EventTime&) const = default;
};
// The wall clock now.
EventTime TimeNow();
// `unixSeconds` in the machine's time zone.
EventTime TimeAt(std::int64_t unixSeconds);
// "YYYY-MM-DD HH:MM:SS" as ISO 8601 local time, "YYYY-MM-DDTHH:MM:SS".
std::string IsoLocalTime(std::string_view local);

struct JournalEvent {
    std::int64_t id = 0;    // the row, once stored; later events have larger ids
    EventTime time;
    std::uint32_t serial = 0;  // the controller's serial number; 0 when not known
    std::uint8_t address = 0;  // its Modbus address; 0 when not known
    std::string kind;          // one of kKinds (a journal may hold kinds of a later version)
    std::string text;          // Russian, as shown to the user
    std::string detail;        // optional: numbers behind the text
    bool operator==(const JournalEvent&) const = default;
};

}  // namespace journal
