// Monotonic tick and sleep on Windows: the performance counter, and Sleep at
// the finest timer period the system grants.
#include "platform/tick.h"

#include <windows.h>
#include <timeapi.h>

namespace platform {

namespace {

std::int64_t CounterFrequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    return frequency;
}

// The default period (15.6 ms) would make every short sleep a long one.
void FineTimerPeriod() {
    static const bool once = [] {
        timeBeginPeriod(1);
        return true;
    }();
    (void)once;
}

}  // namespace

std::uint32_t TickCount() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::int64_t frequency = CounterFrequency();
    const std::int64_t ms = now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency;
    return static_cast<std::uint32_t>(ms);
}

void SleepMs(std::uint32_t ms) {
    if (ms == 0) {
        SwitchToThread();
        return;
    }
    FineTimerPeriod();
    const std::uint32_t start = TickCount();
    for (std::uint32_t spent = 0; spent < ms; spent = TicksSince(start)) Sleep(ms - spent);
}

}  // namespace platform
