// The wall-clock time of day in the machine's time zone, to the millisecond,
// for time stamps that people read (logs).
#pragma once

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

}  // namespace platform
