// The one rule by which the monitor and the bridge take a controller as lost:
// how many failures, which answers forgive them, and that it is said once.
#include <gtest/gtest.h>

#include <string>

#include "device/lost_counter.h"

namespace {

// Feeds `reads` ('+' answered, '-' failed) and returns the 1-based read at
// which the controller was taken as lost, 0 when never; fails the test
// when the loss is reported twice.
int LostAt(const std::string& reads, int lostAfter = device::kLostAfterFailures) {
    device::LostCounter counter(lostAfter);
    int at = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (reads[i] == '+') {
            counter.Answered();
        } else if (counter.Failed()) {
            EXPECT_EQ(at, 0) << "lost said twice in " << reads;
            at = static_cast<int>(i) + 1;
        }
    }
    return at;
}

TEST(LostCounterTest, SixFailuresLoseAControllerUnlessSixAnswersInARowCameBetween) {
    struct Case {
        const char* reads;
        int lostAt;
    };
    const Case cases[] = {
        {"-----", 0},
        {"------", 6},
        {"------------", 6},          // said once, however long the silence
        {"+-+-+-+-+-+-", 12},         // a line that loses every other reply
        {"---++-----", 8},            // two answers do not forgive
        {"-----++++++-----", 0},      // six in a row do
        {"-----+++++------", 11},     // five do not
    };
    for (const Case& c : cases) EXPECT_EQ(LostAt(c.reads), c.lostAt) << c.reads;
}

TEST(LostCounterTest, ALostControllerIsBackWithOneAnswerAndCanBeLostAgain) {
    device::LostCounter counter(3);
    for (int i = 0; i < 3; ++i) counter.Failed();
    ASSERT_TRUE(counter.Lost());
    counter.Answered();
    EXPECT_FALSE(counter.Lost());
    EXPECT_FALSE(counter.Failed());
    EXPECT_FALSE(counter.Failed());
    EXPECT_TRUE(counter.Failed()) << "a count of its own after coming back";
}

TEST(LostCounterTest, AResetForgetsTheFailuresAndTheCountIsAtLeastOne) {
    device::LostCounter counter;
    for (int i = 0; i < device::kLostAfterFailures - 1; ++i) counter.Failed();
    counter.Reset();
    EXPECT_FALSE(counter.Failed());
    EXPECT_EQ(LostAt("-", 0), 1);
}

}  // namespace
