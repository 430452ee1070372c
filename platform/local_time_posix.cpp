/*
 * Local time on POSIX: both readings come from the CLOCK_REALTIME wall clock, and Parts turns
 * seconds into calendar fields through localtime_r, which applies the machine's time zone.
 */
#include "platform/local_time.h"

#include <ctime>

namespace platform {

namespace {

LocalTime Parts(time_t seconds, int millisecond) {
    tm parts{};
    localtime_r(&seconds, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    t.millisecond = millisecond;
    return t;
}

}  // namespace

LocalTime LocalTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds are truncated to milliseconds, so 999,999,999 ns gives 999 and the field stays
    // within 0..999.
    return Parts(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000L));
}

std::int64_t UnixTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

LocalTime LocalTimeAt(std::int64_t unixSeconds) { return Parts(static_cast<time_t>(unixSeconds), 0); }

}  // namespace platform
