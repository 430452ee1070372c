// The line's poll cycle: the order of the reads, a silent controller asked
// only now and then while the others keep their cycle, and the lost rule of
// each address on its own.
#include "device/poll_cycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using device::PollCycle;
using Addresses = std::vector<std::uint8_t>;

TEST(PollCycle, EveryControllerEveryCycleInTheLinesOrderEachOnce) {
    PollCycle cycle({9, 1, 5, 1});
    EXPECT_EQ(cycle.Addresses(), (Addresses{9, 1, 5}));
    for (std::uint32_t now = 0; now < 5000; now += 500) EXPECT_EQ(cycle.Due(now), (Addresses{9, 1, 5})) << now;
}

// Controller 5 goes silent: it is lost on its sixth failure and from then on
// asked once per probe period, across the tick counter's wrap; 1 and 9 stay
// in every cycle and online, and 5 is back on its first answer.
TEST(PollCycle, ASilentControllerIsProbedNowAndThenAndTheOthersKeepTheirCycle) {
    PollCycle cycle({1, 5, 9}, device::kLostAfterFailures, 5000);
    std::uint32_t now = 0xFFFFFFFFu - 7000;  // the wrap comes during the probes
    std::vector<PollCycle::Change> changes5;
    int reads5 = 0;
    for (int n = 0; n < 60; ++n, now += 500) {
        const Addresses due = cycle.Due(now);
        ASSERT_GE(due.size(), 2u);
        EXPECT_EQ(due.front(), 1);
        EXPECT_EQ(due.back(), 9);
        for (const std::uint8_t a : due) {
            if (a != 5) {
                cycle.Answered(a);
                continue;
            }
            ++reads5;
            const PollCycle::Change c = cycle.Failed(5);
            if (c != PollCycle::Change::kNone) changes5.push_back(c);
        }
    }
    // 6 reads to lose it, then one each 5 s of the remaining 27 s.
    EXPECT_EQ(reads5, 6 + 5);
    EXPECT_EQ(changes5, std::vector<PollCycle::Change>{PollCycle::Change::kLost});
    EXPECT_TRUE(cycle.Lost(5));
    EXPECT_FALSE(cycle.Online(5));
    EXPECT_TRUE(cycle.Online(1) && cycle.Online(9));

    // Its probe answers: back at once, and in every cycle again.
    while (cycle.Due(now).size() != 3) now += 500;
    EXPECT_EQ(cycle.Answered(5), PollCycle::Change::kBack);
    EXPECT_EQ(cycle.Answered(5), PollCycle::Change::kNone);
    EXPECT_EQ(cycle.Due(now + 500), (Addresses{1, 5, 9}));
}

TEST(PollCycle, TheShownControllerIsReadEveryCycleEvenWhenLost) {
    PollCycle cycle({1, 5});
    cycle.SetAlwaysRead(5);
    for (std::uint32_t now = 0; now < 10000; now += 500) {
        for (const std::uint8_t a : cycle.Due(now)) cycle.Failed(a);
    }
    EXPECT_TRUE(cycle.Lost(1) && cycle.Lost(5));
    EXPECT_EQ(cycle.Due(10250), (Addresses{5}));
}

// Each address keeps its own count: failures of one never take another as
// lost, and a line that loses every other reply of one controller loses
// only that one. A reset (the link opened again) starts every count afresh.
TEST(PollCycle, TheLostRuleIsPerAddress) {
    PollCycle cycle({1, 5});
    int lost1 = 0;
    for (int n = 0; n < 11; ++n) {
        cycle.Answered(5);
        if (n % 2 == 0) {
            if (cycle.Failed(1) == PollCycle::Change::kLost) ++lost1;
        } else {
            cycle.Answered(1);
        }
    }
    EXPECT_EQ(lost1, 1);
    EXPECT_TRUE(cycle.Lost(1));
    EXPECT_FALSE(cycle.Lost(5));
    EXPECT_TRUE(cycle.Online(5));

    cycle.Reset();
    EXPECT_FALSE(cycle.Lost(1));
    EXPECT_FALSE(cycle.Online(5));
    EXPECT_EQ(cycle.Due(0), (Addresses{1, 5}));
    EXPECT_EQ(cycle.Answered(5), PollCycle::Change::kBack);
    // Unknown addresses change nothing.
    EXPECT_EQ(cycle.Failed(77), PollCycle::Change::kNone);
    EXPECT_EQ(cycle.Answered(77), PollCycle::Change::kNone);
}

// One controller restarted on its own (after a firmware update): its count
// and its being online start afresh, it is read in the very next cycle, and
// the others keep theirs.
TEST(PollCycle, ResettingOneAddressLeavesTheOthers) {
    PollCycle cycle({1, 5, 9});
    std::uint32_t now = 0;
    for (int n = 0; n < 6; ++n, now += 500) {
        for (const std::uint8_t a : cycle.Due(now)) {
            if (a == 9) cycle.Failed(a); else cycle.Answered(a);
        }
    }
    cycle.Failed(1);  // one failure of 5 left before 1 is lost
    ASSERT_TRUE(cycle.Lost(9));
    EXPECT_EQ(cycle.Due(now), (Addresses{1, 5}));

    cycle.Reset(9);
    cycle.Reset(5);
    EXPECT_FALSE(cycle.Lost(9));
    EXPECT_FALSE(cycle.Online(5));
    EXPECT_TRUE(cycle.Online(1));
    EXPECT_EQ(cycle.Due(now + 500), (Addresses{1, 5, 9}));
    // Said again when it answers on its new start; 1 still counts its failure.
    EXPECT_EQ(cycle.Answered(5), PollCycle::Change::kBack);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(cycle.Failed(1), PollCycle::Change::kNone);
    EXPECT_EQ(cycle.Failed(1), PollCycle::Change::kLost);
    // A restarted controller that stays silent is lost after the usual count.
    for (int n = 0; n < 5; ++n) EXPECT_EQ(cycle.Failed(9), PollCycle::Change::kNone);
    EXPECT_EQ(cycle.Failed(9), PollCycle::Change::kLost);
}

}  // namespace
