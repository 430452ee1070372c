// The wall-clock time of day in the machine's time zone, to the millisecond,
// for time stamps that people read (logs).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct LocalTime {
    int year = 0;         // e.g. 2024
    int month = 0;        // 1..12
    int day = 0;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..60 (leap second)
    int millisecond = 0;  // 0..999
};

LocalTime LocalTimeNow();

// Seconds since 1970-01-01 00:00:00 UTC, from the wall clock.
std::int64_t UnixTimeNow();
// The local time of day at `unixSeconds` (millisecond 0).
LocalTime LocalTimeAt(std::int64_t unixSeconds);

// The local time now as "HH:MM:SS" for people and as
// "YYYY-MM-DDTHH:MM:SS.mmm" for scripts and logs.
std::string ClockText();
std::string TimestampText();

}  // namespace platform
