#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/tick.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace {

using platform::SerialPort;
using platform::SerialTimeouts;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(port.Open(pty.path())) << port.error(); }

    // Reads into a buffer of `length`; gives the bytes and the time it took.
    std::string TimedRead(std::size_t length, std::uint32_t* ms) {
        std::string buf(length, '\0');
        std::size_t done = 99;
        const std::uint32_t start = platform::TickCount();
        EXPECT_TRUE(port.Read(buf.data(), length, &done)) << port.error();
        *ms = platform::TicksSince(start);
        buf.resize(done);
        return buf;
    }

    testsupport::PtyPair pty;
    SerialPort port;
};

TEST_F(SerialPortTest, OpenRefusesWhatIsNotAFreeTerminal) {
    SerialPort second;
    EXPECT_FALSE(second.Open(pty.path()));
    EXPECT_TRUE(second.error() == EBUSY || second.error() == EWOULDBLOCK) << second.error();
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(port.Open(pty.path()));
    EXPECT_EQ(port.error(), EALREADY);
    EXPECT_TRUE(port.IsOpen());

    testsupport::TempDir dir;
    dir.write("plain", "x");
    EXPECT_FALSE(second.Open(dir.file("plain")));
    EXPECT_EQ(second.error(), ENOTTY);
    EXPECT_FALSE(second.Open(dir.file("absent")));
    EXPECT_EQ(second.error(), ENOENT);

    ASSERT_TRUE(port.Close());
    EXPECT_TRUE(second.Open(pty.path())) << second.error();
}

TEST_F(SerialPortTest, LineSettingsIncludingARateWithoutAKernelCode) {
    for (std::uint32_t baud : {110u, 19200u, 56000u, 57600u, 115200u}) {
        ASSERT_TRUE(port.Configure({baud, platform::kParityNone, platform::kStopOne, false})) << baud;
        std::uint32_t now = 0;
        ASSERT_TRUE(port.GetBaud(&now));
        EXPECT_EQ(now, baud);
    }
    for (std::uint32_t parity = 0; parity <= 4; ++parity)
        for (std::uint32_t stop = 0; stop <= 2; ++stop)
            EXPECT_TRUE(port.Configure({9600, parity, stop, true})) << parity << "/" << stop;
    EXPECT_FALSE(port.Configure({9600, 5, 0, false}));
    EXPECT_EQ(port.error(), EINVAL);
    EXPECT_FALSE(port.Configure({9600, 0, 3, false}));
    EXPECT_FALSE(port.Configure({0, 0, 0, false}));
}

TEST_F(SerialPortTest, NoWaitIntervalReturnsWhatIsWaiting) {
    SerialTimeouts t;
    t.readInterval = SerialTimeouts::kNoWait;
    port.SetTimeouts(t);
    std::uint32_t ms = 0;
    EXPECT_EQ(TimedRead(4, &ms), "");
    EXPECT_LT(ms, 1000u);

    ASSERT_TRUE(pty.Send("ab"));
    std::string got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {  // the pty hands bytes over asynchronously
        got += TimedRead(4, &ms);
        platform::SleepMs(5);
    }
    EXPECT_EQ(got, "ab");
}

TEST_F(SerialPortTest, FirstByteModeWaitsForOneByteOnly) {
    SerialTimeouts t;
    t.readInterval = SerialTimeouts::kNoWait;
    t.readTotalMultiplier = SerialTimeouts::kNoWait;
    t.readTotalConstant = 150;
    port.SetTimeouts(t);
    std::uint32_t ms = 0;
    EXPECT_EQ(TimedRead(4, &ms), "");
    EXPECT_GE(ms, 140u);
    EXPECT_LT(ms, 3000u);

    t.readTotalConstant = 10000;
    port.SetTimeouts(t);
    ASSERT_TRUE(pty.Send("z"));
    EXPECT_EQ(TimedRead(4, &ms), "z");
    EXPECT_LT(ms, 5000u);  // did not wait for the other three
}

TEST_F(SerialPortTest, WriteGivesUpAtTheTotalTimeOutWithAShortCount) {
    SerialTimeouts t;
    t.writeTotalConstant = 200;
    port.SetTimeouts(t);
    const std::string block(1 << 20, 'x');  // far more than the pty buffers; the test never reads
    std::size_t done = 0;
    EXPECT_TRUE(port.Write(block.data(), block.size(), &done));
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, block.size());
}

TEST_F(SerialPortTest, HangUpIsReportedAsGone) {
    EXPECT_FALSE(port.gone());
    std::uint32_t in = 1, out = 1;
    EXPECT_TRUE(port.GetQueues(&in, &out));
    EXPECT_EQ(in, 0u);
    pty.CloseMaster();
    EXPECT_FALSE(port.GetQueues(&in, &out));
    EXPECT_TRUE(port.gone());
    EXPECT_TRUE(SerialPort::IsGoneError(port.error())) << port.error();
}

}  // namespace
