/*
 * Checks that a 20 ms sleep moves TickCount forward by at least 20.
 */
#include "platform/tick.h"

#include <gtest/gtest.h>

TEST(Tick, SleepAdvancesTheClockAtLeastThatFar) {
    const std::uint32_t start = platform::TickCount();
    platform::SleepMs(20);
    EXPECT_GE(platform::TicksSince(start), 20u);
}
