// Monotonic millisecond clock and sleep. The tick is 32 bits and wraps after
// about 49.7 days; always compare ticks by unsigned difference.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds on a monotonic clock, truncated to 32 bits.
std::uint32_t TickCount();

// Milliseconds elapsed since `start`, correct across a wrap of the counter.
inline std::uint32_t TicksSince(std::uint32_t start) { return TickCount() - start; }

// Sleeps at least `ms` milliseconds (0 yields the processor).
void SleepMs(std::uint32_t ms);

}  // namespace platform
