// Kinds of journal entries and their time stamps.
#include "journal/journal_event.h"

#include <algorithm>
#include <cstdio>

#include "platform/local_time.h"

namespace journal {

bool IsKnownKind(std::string_view k) { return std::find(kKinds.begin(), kKinds.end(), k) != kKinds.end(); }

EventTime TimeAt(std::int64_t unixSeconds) {
    const platform::LocalTime t = platform::LocalTimeAt(unixSeconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return {unixSeconds, text};
}

EventTime TimeNow() { return TimeAt(platform::UnixTimeNow()); }

std::string IsoLocalTime(std::string_view local) {
    std::string iso(local);
    if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
    return iso;
}

}  // namespace journal
