// Repeated warnings once a minute per key, with the count held back.
#include "bridge/log_throttle.h"

#include <gtest/gtest.h>

namespace {

using bridge::LogThrottle;

TEST(LogThrottleTest, OnceAMinutePerKeyWithTheCountHeldBack) {
    LogThrottle t;
    std::uint32_t held = 0;
    std::string a = "777", b = "888";
    // The tick wraps in between: differences count, not values.
    const std::uint32_t t0 = 0xFFFFFFFFu - 1000;
    EXPECT_TRUE(t.Take(a, t0, held));
    for (int i = 0; i < 9999; ++i) EXPECT_FALSE(t.Take(a, t0 + 10, held));
    EXPECT_TRUE(t.Take(b, t0 + 20, held)) << "another key is said at once";
    EXPECT_TRUE(t.Due(t0 + LogThrottle::kPeriodMs - 1).empty());
    const auto due = t.Due(t0 + LogThrottle::kPeriodMs);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0], std::make_pair(a, std::uint32_t{9999}));
    // Said as of then: a new minute, whose first line is said again.
    EXPECT_TRUE(t.Take(a, t0 + LogThrottle::kPeriodMs + 5, held));
    EXPECT_FALSE(t.Take(a, t0 + LogThrottle::kPeriodMs + 6, held));
    EXPECT_TRUE(t.Take(a, t0 + 2 * LogThrottle::kPeriodMs + 5, held));
    EXPECT_EQ(held, 1u);
}

TEST(LogThrottleTest, ABurstIsSaidWhole) {
    LogThrottle t;
    std::uint32_t held = 0;
    std::string key = "Line1, адрес 9";
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(t.Take(key, 1000 + i, held, 20)) << i;
    EXPECT_FALSE(t.Take(key, 1100, held, 20));
    EXPECT_TRUE(t.Take(key, 1000 + LogThrottle::kPeriodMs, held, 20));
    EXPECT_EQ(held, 1u);
}

TEST(LogThrottleTest, KeysPastTheLimitShareOne) {
    LogThrottle t;
    std::uint32_t held = 0;
    for (std::size_t i = 0; i < LogThrottle::kMaxKeys; ++i) {
        std::string key = std::to_string(i);
        EXPECT_TRUE(t.Take(key, 100, held));
    }
    std::string extra = "extra", more = "more";
    EXPECT_TRUE(t.Take(extra, 200, held));
    EXPECT_EQ(extra, LogThrottle::kOtherKey);
    EXPECT_FALSE(t.Take(more, 300, held));
    // Once the old keys are quiet for a period they make room.
    std::string late = "late";
    EXPECT_TRUE(t.Take(late, 100 + LogThrottle::kPeriodMs, held));
    EXPECT_EQ(late, "late");
}

}  // namespace
