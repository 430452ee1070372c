// The bridge's log lines: the journal's priority prefix under systemd, a time
// stamp elsewhere, and always one line per event.
#include "bridge/log_line.h"

#include <gtest/gtest.h>

namespace {

TEST(BridgeLogLineTest, OneLinePerEventInTheJournalsStyle) {
    struct Case {
        int level;
        const char* text;
        const char* stamp;
        const char* line;
    };
    const Case cases[] = {
        {4, "Line1: не отвечает", "", "<4>Line1: не отвечает\n"},
        {6, "a\nb\r\nc", "", "<6>a b  c\n"},
        {3, "x", "2026-12-13T11:00:00.000", "2026-12-13T11:00:00.000 x\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(bridge::LogLine(c.level, c.text, c.stamp), c.line) << c.text;
}

}  // namespace
