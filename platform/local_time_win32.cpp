// Local time on Windows, from the system clock and the machine's time zone.
#include "platform/local_time.h"

#include <windows.h>

namespace platform {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

LocalTime FromSystemTime(const SYSTEMTIME& s) {
    LocalTime t;
    t.year = s.wYear;
    t.month = s.wMonth;
    t.day = s.wDay;
    t.hour = s.wHour;
    t.minute = s.wMinute;
    t.second = s.wSecond;
    t.millisecond = s.wMilliseconds;
    return t;
}

}  // namespace

LocalTime LocalTimeNow() {
    SYSTEMTIME s;
    GetLocalTime(&s);
    return FromSystemTime(s);
}

std::int64_t UnixTimeNow() {
    FILETIME f;
    GetSystemTimeAsFileTime(&f);
    // FILETIME splits a 64-bit count of 100 ns intervals since 1601 into two 32-bit halves, which
    // are rejoined here before the epoch shift.
    const std::int64_t intervals = (static_cast<std::int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    // Dividing by 10,000,000 turns 100 ns intervals into whole seconds.
    return (intervals - kEpochOffset) / 10000000;
}

LocalTime LocalTimeAt(std::int64_t unixSeconds) {
    // This reverses UnixTimeNow: each second becomes 10,000,000 intervals, plus kEpochOffset, and
    // the count is split into low and high halves.
    const std::int64_t intervals = unixSeconds * 10000000 + kEpochOffset;
    FILETIME utc{static_cast<DWORD>(intervals), static_cast<DWORD>(intervals >> 32)};
    SYSTEMTIME universal, local;
    // If either conversion fails, the result is a default LocalTime with every field zero.
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return {};
    LocalTime t = FromSystemTime(local);
    t.millisecond = 0;
    return t;
}

}  // namespace platform
