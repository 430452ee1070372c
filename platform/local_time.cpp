// The local time as text, the same on every system (the clock itself is in
// local_time_posix.cpp and local_time_win32.cpp).
#include "platform/local_time.h"

#include <cstdio>

namespace platform {

std::string ClockText() {
    const LocalTime t = LocalTimeNow();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

std::string TimestampText() {
    const LocalTime t = LocalTimeNow();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

}  // namespace platform
