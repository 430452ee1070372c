/*
 * Tests transport::ComPort, a serial port addressed by COM number. They cover its speed, stop-bit
 * and parity tables, its name handling, its behaviour while closed, and how it maps error codes to
 * text. They also run live reads, writes and exchanges against a pseudo-terminal. The ComTest
 * fixture points the platform folder roots at a temporary config home and links COM201 there to
 * the pty's slave path, so Open reaches the pty. Each test then drives bytes from the pty side and
 * checks the port's bytesRead, bytesWritten, failed and lastError fields and the elapsed ticks.
 */
#include "transport/com_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/data_folders.h"
#include "platform/tick.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/termios2_probe.h"

namespace {

namespace fs = std::filesystem;

// GetErrorText results are compared with these byte for byte, so each must match the port's own
// text exactly.
const std::string kBusy = "Указанный порт занят другим приложением";
const std::string kMissing = "Указанный порт отствует в системе";
const std::string kBadName = "Неверное имя COM порта";

// Numbers above the fixed blocks: nothing but our alias can answer to them.
constexpr int kPort = 201;
// The fixture never links this number, so opening it takes the missing-device path.
constexpr int kNoPort = 202;

// Reaches the open device, to check what the port handed to the driver.
class InspectableCOM : public transport::ComPort {
public:
    // Exposes the protected handle_ so tests can read the baud and time-outs actually handed to
    // the platform SerialPort; it is null while the port is closed.
    platform::SerialPort* device() { return handle_.get(); }
};

// A pseudo-terminal that COM201 opens, through an alias in a private config home.
class ComTest : public ::testing::Test {
protected:
    // The roots are set before the alias folder is made and before any Open, so the alias lands
    // under the temporary config home. SetPortIndex is zero-based, so kPort - 1 selects COM201.
    ComTest() {
        platform::FolderRoots roots;
        roots.userConfigHome = config.path();
        platform::SetFolderRootsForTest(roots);
        fs::create_directories(AliasFolder());
        PointAt(pty->path());
        com.SetPortIndex(kPort - 1);
    }
    // Restores the default roots so the override does not leak into later tests.
    ~ComTest() override { platform::ClearFolderRootsForTest(); }

    std::string AliasFolder() const { return config.path() + "/brenvolt/ports"; }
    // Removes the old link first because create_symlink throws if the path exists; the device-gone
    // test relinks the same number to a new pty.
    void PointAt(const std::string& device, int number = kPort) {
        const std::string alias = AliasFolder() + "/COM" + std::to_string(number);
        fs::remove(alias);
        fs::create_symlink(device, alias);
    }

    // Waits (bounded) until the port sees `count` bytes in its input queue;
    // the pty hands bytes over asynchronously.
    bool WaitInQueue(std::uint32_t count) {
        // Polls every 2 ms and gives up after 5000 ms, so a lost byte fails the test instead of
        // hanging it.
        const std::uint32_t start = platform::TickCount();
        while (com.InQueue() < count) {
            if (platform::TicksSince(start) > 5000) return false;
            platform::SleepMs(2);
        }
        return true;
    }

    testsupport::TempDir config;
    std::unique_ptr<testsupport::PtyPair> pty = std::make_unique<testsupport::PtyPair>();
    InspectableCOM com;
};

// The allowance falls as speed rises: 100 at 110 baud, 35 at 300, and 1 from 38400 up.
TEST(ComTables, SpeedsAllowancesAndNames) {
    const std::uint32_t speeds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
    const std::uint32_t allowance[] = {100, 35, 18, 9, 5, 3, 2, 2, 1, 1, 1, 1};
    ASSERT_EQ(transport::ComSpeedCount, 12u);
    for (std::uint32_t i = 0; i < transport::ComSpeedCount; ++i) {
        EXPECT_EQ(transport::ComSpeeds[i], speeds[i]) << i;
        EXPECT_EQ(transport::ComByteAllowance(i), allowance[i]) << i;
        EXPECT_EQ(std::to_string(speeds[i]), transport::ComSpeedNames[i]);
    }
    // An index past the table gets the fastest rate's allowance, 1, rather than failing.
    EXPECT_EQ(transport::ComByteAllowance(1000), 1u);
    // Each name table ends in a null entry: index 12 here, 3 for stop bits and 5 for parity.
    EXPECT_EQ(transport::ComSpeedNames[12], nullptr);

    const char* stop[] = {"1", "1.5", "2"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(transport::ComStopBitsNames[i], stop[i]);
    EXPECT_EQ(transport::ComStopBitsNames[3], nullptr);
    const char* parity[] = {"нет", "нечет", "чет", "маркер (1)", "пробел (0)"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(transport::ComParityNames[i], parity[i]);
    EXPECT_EQ(transport::ComParityNames[5], nullptr);
}

TEST(ComNaming, DefaultsSetPortIndexAndGetName) {
    transport::ComPort com;
    // The defaults are COM1 in the "\\.\COMn" form, speed index 7 (19200 in the table above) and a
    // 100 ms time-out.
    EXPECT_EQ(com.portName, "\\\\.\\COM1");
    EXPECT_EQ(com.GetPortNumber(), 1);
    EXPECT_EQ(com.speedIndex, 7u);
    EXPECT_EQ(com.timeout, 100u);
    EXPECT_FALSE(com.IsOpen());

    struct Case {
        int index;
        const char* portName;
        const char* name;
    };
    // SetPortIndex stores index + 1 behind the "\\.\" prefix, up to COM255 for index 254; GetName
    // returns the name without that prefix.
    for (const Case& c : {Case{2, "\\\\.\\COM3", "COM3"}, Case{11, "\\\\.\\COM12", "COM12"},
                          Case{254, "\\\\.\\COM255", "COM255"}}) {
        com.SetPortIndex(c.index);
        EXPECT_EQ(com.GetPortNumber(), c.index + 1);
        EXPECT_EQ(com.portName, c.portName);
        EXPECT_EQ(com.GetName(), c.name);
        EXPECT_EQ(com.portName, c.portName);  // GetName leaves the stored name alone
    }
    // A name stored without the prefix comes back from GetName unchanged.
    com.portName = "COM7";
    EXPECT_EQ(com.GetName(), "COM7");
}

// On a closed port, Close is a successful no-op and every other call reports failure or zero.
// Write also sets failed, and SetDTR leaves dtrOn false.
TEST(ComClosed, EveryOperationFailsQuietly) {
    transport::ComPort com;
    std::uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_TRUE(com.Close());
    EXPECT_FALSE(com.Write(buf, 4));
    EXPECT_TRUE(com.failed);
    EXPECT_FALSE(com.Read(buf, 4));
    EXPECT_FALSE(com.ReadByte(buf));
    EXPECT_EQ(com.ReadChar(), 0);
    EXPECT_FALSE(com.Exchange(buf, 4, buf, 4, 100, true));
    EXPECT_EQ(com.InQueue(), 0u);
    EXPECT_EQ(com.ModemStatus(), 0u);
    EXPECT_FALSE(com.PurgeAll());
    EXPECT_FALSE(com.Purge(15));
    EXPECT_FALSE(com.EscapeFunction(transport::ComPort::kSetDtr));
    EXPECT_FALSE(com.SetDTR(true));
    EXPECT_FALSE(com.dtrOn);
    EXPECT_FALSE(com.ApplyTimeouts());
    EXPECT_FALSE(com.SetTimeout(300));
    EXPECT_EQ(com.timeout, 300u);  // kept for the next open
}

TEST(ComErrorText, ByMeaningOfTheCode) {
    transport::ComPort com;
    struct Case {
        int code;
        std::string text;
    };
    // EWOULDBLOCK gets the same busy text as EBUSY. ENOENT, ENODEV and ENXIO all read as missing,
    // and EINVAL as a bad name. Codes without a mapping fall back to strerror.
    for (const Case& c : {Case{EBUSY, kBusy}, Case{EWOULDBLOCK, kBusy}, Case{ENOENT, kMissing},
                          Case{ENODEV, kMissing}, Case{ENXIO, kMissing}, Case{EINVAL, kBadName},
                          Case{ENOTTY, strerror(ENOTTY)},
                          // A pulled adapter: the link says "missing", the port dialog the system's words.
                          Case{EIO, strerror(EIO)}}) {
        com.lastError = static_cast<std::uint32_t>(c.code);
        EXPECT_EQ(com.GetErrorText(), c.text) << c.code;
    }
    // EACCES is not treated as busy: the text starts with the system's words and adds a hint
    // naming the dialout group.
    com.lastError = EACCES;
    const std::string denied = com.GetErrorText();
    EXPECT_NE(denied, kBusy);
    EXPECT_EQ(denied.rfind(strerror(EACCES), 0), 0u) << denied;
    EXPECT_NE(denied.find("dialout"), std::string::npos) << denied;
}

TEST_F(ComTest, OpenAndClose) {
    ASSERT_TRUE(com.Open()) << com.GetErrorText();
    EXPECT_TRUE(com.IsOpen());
    EXPECT_EQ(com.lastError, 0u);
    platform::SerialPort* device = com.device();
    // Already open: no reopen, not even for another name.
    EXPECT_TRUE(com.OpenByName("\\\\.\\COM9"));
    EXPECT_EQ(com.device(), device);
    EXPECT_EQ(com.portName, "\\\\.\\COM9");

    EXPECT_TRUE(com.Close());
    EXPECT_FALSE(com.IsOpen());
    EXPECT_TRUE(com.Close());
    // After Close the stored name is still COM9, so the index is set back before reopening COM201.
    com.SetPortIndex(kPort - 1);
    EXPECT_TRUE(com.Open()) << com.GetErrorText();
}

TEST_F(ComTest, OpenSetsTheLineAndTheTimeOuts) {
    // 56000 has no kernel code: without termios2 (qemu's user mode) the
    // next rate, 57600, shows the same path from the index to the line.
    const bool anyRate = testsupport::KernelHasTermios2();
    // Index 9 is 56000 and index 10 is 57600 in ComSpeeds.
    com.speedIndex = anyRate ? 9 : 10;
    ASSERT_TRUE(com.Open()) << com.GetErrorText();
    std::uint32_t baud = 0;
    ASSERT_TRUE(com.device()->GetBaud(&baud));
    EXPECT_EQ(baud, anyRate ? 56000u : 57600u);
    const platform::SerialTimeouts& t = com.device()->timeouts();
    // With the default time-out of 100 at either rate, the interval and both constants equal the
    // time-out, and both multipliers equal ComByteAllowance, which is 1 there.
    EXPECT_EQ(t.readInterval, 100u);
    EXPECT_EQ(t.readTotalMultiplier, 1u);
    EXPECT_EQ(t.readTotalConstant, 100u);
    EXPECT_EQ(t.writeTotalMultiplier, 1u);
    EXPECT_EQ(t.writeTotalConstant, 100u);
    com.Close();

    com.speedIndex = 0;
    com.timeout = 40;
    ASSERT_TRUE(com.Open());
    ASSERT_TRUE(com.device()->GetBaud(&baud));
    EXPECT_EQ(baud, 110u);
    // At index 0 (110 baud) the multiplier is the 100 from ComByteAllowance(0), while the interval
    // follows the 40 ms time-out.
    EXPECT_EQ(com.device()->timeouts().readTotalMultiplier, 100u);
    EXPECT_EQ(com.device()->timeouts().readInterval, 40u);
    // SetTimeout applies at once while open.
    EXPECT_TRUE(com.SetTimeout(250));
    EXPECT_EQ(com.device()->timeouts().readInterval, 250u);
    EXPECT_EQ(com.device()->timeouts().writeTotalConstant, 250u);
    com.Close();

    // Codes outside the tables are refused and leave the port closed.
    for (auto bad : {&transport::ComPort::speedIndex, &transport::ComPort::parity, &transport::ComPort::stopBits}) {
        InspectableCOM other;
        other.SetPortIndex(kPort - 1);
        other.*bad = 12;
        EXPECT_FALSE(other.Open());
        EXPECT_FALSE(other.IsOpen());
        EXPECT_EQ(other.lastError, static_cast<std::uint32_t>(ENOTSUP));
    }
}

TEST_F(ComTest, SecondOpenInThisProcessIsBusy) {
    ASSERT_TRUE(com.Open());
    // A second object in the same process is refused with the busy text plus this process's PID,
    // and it opens once the first one closes.
    transport::ComPort second;
    second.SetPortIndex(kPort - 1);
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.GetErrorText(), kBusy + " (PID " + std::to_string(getpid()) + ")") << "the holder is named";
    com.Close();
    EXPECT_TRUE(second.Open()) << second.GetErrorText();
}

TEST_F(ComTest, PortHeldHereIsBusyForAnotherProcess) {
    ASSERT_TRUE(com.Open());
    // 0: the other program was refused with the busy text naming this
    // process; 1: it opened; 2: other text.
    const std::string named = kBusy + " (PID " + std::to_string(getpid()) + ")";
    // The child builds its own ComPort, so the refusal shows the hold is seen across processes.
    // The expected text carries the parent's PID, because named is formed before the child runs.
    const int other = testsupport::RunInChild([&named] {
        transport::ComPort second;
        second.SetPortIndex(kPort - 1);
        if (second.Open()) return 1;
        return second.GetErrorText() == named ? 0 : 2;
    });
    EXPECT_EQ(other, 0);
    com.Close();
    // Once the parent closes, a fresh child opens the port, so the hold ends with Close.
    EXPECT_EQ(testsupport::RunInChild([] {
        transport::ComPort second;
        second.SetPortIndex(kPort - 1);
        return second.Open() ? 0 : 1;
    }), 0);
}

TEST_F(ComTest, MissingDeviceAndBadNames) {
    transport::ComPort other;
    other.SetPortIndex(kNoPort - 1);  // no alias and above the fixed blocks
    EXPECT_FALSE(other.Open());
    EXPECT_EQ(other.GetErrorText(), kMissing);
    // A link whose target does not exist is reported as missing, the same as no link at all.
    PointAt(config.path() + "/unplugged", kNoPort);  // an alias whose device is gone
    EXPECT_FALSE(other.Open());
    EXPECT_EQ(other.GetErrorText(), kMissing);
    EXPECT_FALSE(other.IsOpen());

    // All of these are refused with the bad-name text before any device lookup: numbers outside
    // 1..255, a missing number, another prefix, a path, an empty name and a trailing space.
    for (const char* name : {"\\\\.\\COM0", "\\\\.\\COM256", "COM", "LPT1", "/dev/ttyS0", "", "COM1 "}) {
        EXPECT_FALSE(other.OpenByName(name)) << name;
        EXPECT_EQ(other.GetErrorText(), kBadName) << name;
        EXPECT_FALSE(other.IsOpen());
    }
}

TEST_F(ComTest, ShortReadFailsWithTheCountAfterTheIntervalTimeOut) {
    // At 110 baud the total time-out for 8 bytes is 900 ms, the interval 100 ms.
    com.speedIndex = 0;
    ASSERT_TRUE(com.Open());
    ASSERT_TRUE(pty->Send("12345"));
    ASSERT_TRUE(WaitInQueue(5));
    std::uint8_t buf[8] = {};
    const std::uint32_t start = platform::TickCount();
    EXPECT_FALSE(com.Read(buf, 8));
    const std::uint32_t ms = platform::TicksSince(start);
    EXPECT_EQ(com.bytesRead, 5u);
    EXPECT_TRUE(com.failed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "12345");
    EXPECT_GE(ms, 95u);   // the 100 ms gap after the last byte...
    EXPECT_LT(ms, 700u);  // ...ended it, not the total time-out
    EXPECT_TRUE(com.IsOpen());
}

TEST_F(ComTest, ReadTimeOutsFollowApplyTimeouts) {
    ASSERT_TRUE(com.Open());
    struct Case {
        std::uint32_t speedIndex;
        std::uint32_t timeout;
        std::uint32_t length;
        std::uint32_t expectMs;  // multiplier * length + constant
    };
    // Each expectMs is the multiplier times the length plus the time-out. Index 7 gives
    // 2*8+100=116, index 0 gives 100*4+50=450, and index 11 gives 1*20+300=320. SetTimeout
    // reapplies the time-outs with the speedIndex just set, without reopening the port. The lower
    // bound allows 5 ms of tick slack, and the upper bound is loose for slow machines.
    for (const Case& c : {Case{7, 100, 8, 116}, Case{0, 50, 4, 450}, Case{11, 300, 20, 320}}) {
        com.speedIndex = c.speedIndex;
        ASSERT_TRUE(com.SetTimeout(c.timeout));
        std::uint8_t buf[32];
        const std::uint32_t start = platform::TickCount();
        EXPECT_FALSE(com.Read(buf, c.length));
        const std::uint32_t ms = platform::TicksSince(start);
        EXPECT_EQ(com.bytesRead, 0u);
        EXPECT_GE(ms, c.expectMs - 5) << c.speedIndex;
        EXPECT_LT(ms, c.expectMs + 3000) << c.speedIndex;
    }
}

TEST_F(ComTest, ReadReturnsAsSoonAsAllBytesCame) {
    ASSERT_TRUE(com.Open());
    // The total constant becomes 20000 ms, so a quick return proves Read stops once all 8 bytes
    // are in.
    ASSERT_TRUE(com.SetTimeout(20000));  // a wait of 20 s if the read did not return early
    ASSERT_TRUE(pty->Send("abcdefgh"));
    std::uint8_t buf[8] = {};
    const std::uint32_t start = platform::TickCount();
    EXPECT_TRUE(com.Read(buf, 8));
    EXPECT_LT(platform::TicksSince(start), 10000u);
    EXPECT_EQ(com.bytesRead, 8u);
    EXPECT_FALSE(com.failed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "abcdefgh");
    ASSERT_TRUE(pty->Send("z"));
    EXPECT_EQ(com.ReadChar(), 'z');
}

TEST_F(ComTest, ExchangeWithADeviceAnsweringOnTheLine) {
    ASSERT_TRUE(com.Open());
    const std::string request("\x01\x06\x00\x01\x00\x01\x19\xCA", 8);
    const std::string reply("\x01\x04\x02\x12\x34\xB5\x33", 7);
    std::string seen;
    // The thread plays the far device: it takes the whole request, then answers in two pieces 20
    // ms apart. Exchange must gather both within its 3000 ms limit. The join comes before the
    // checks because the thread writes seen.
    std::thread device([&] {
        seen = pty->Receive(request.size());
        platform::SleepMs(20);
        pty->Send(reply.substr(0, 3));  // the answer in two pieces, as a slow line delivers it
        platform::SleepMs(20);
        pty->Send(reply.substr(3));
    });
    std::uint8_t got[7] = {};
    const bool ok = com.Exchange(reinterpret_cast<const std::uint8_t*>(request.data()),
                                 static_cast<std::uint32_t>(request.size()), got, 7, 3000, true);
    device.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(seen, request);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 7), reply);
    EXPECT_EQ(com.bytesWritten, request.size());
    EXPECT_EQ(com.bytesRead, 7u);
    EXPECT_FALSE(com.failed);
}

TEST_F(ComTest, ExchangeRefusesMissingBuffersWithoutSending) {
    ASSERT_TRUE(com.Open());
    std::uint8_t req[2] = {1, 2};
    std::uint8_t rep[2];
    // Each call has a zero reply length, a missing buffer or a zero request length. None of them
    // writes anything, yet each marks failed, and the pty receives nothing within 200 ms.
    EXPECT_FALSE(com.Exchange(req, 2, rep, 0, 100, true));
    EXPECT_FALSE(com.Exchange(req, 2, nullptr, 2, 100, true));
    EXPECT_FALSE(com.Exchange(nullptr, 2, rep, 2, 100, true));
    EXPECT_FALSE(com.Exchange(req, 0, rep, 2, 100, true));
    EXPECT_EQ(com.bytesWritten, 0u);
    EXPECT_TRUE(com.failed);
    EXPECT_EQ(pty->Receive(1, 200), "");
}

TEST_F(ComTest, ExchangeWithoutAnswerEndsAtTheLimit) {
    ASSERT_TRUE(com.Open());
    std::uint8_t req[1] = {7};
    std::uint8_t rep[4];
    // Two of the four reply bytes are queued before the call, so Exchange collects them and then
    // runs to its 300 ms limit.
    ASSERT_TRUE(pty->Send("ab"));  // half an answer, then silence
    ASSERT_TRUE(WaitInQueue(2));
    const std::uint32_t start = platform::TickCount();
    EXPECT_FALSE(com.Exchange(req, 1, rep, 4, 300, false));
    const std::uint32_t ms = platform::TicksSince(start);
    EXPECT_EQ(com.bytesRead, 2u);
    EXPECT_EQ(com.bytesWritten, 1u);
    EXPECT_TRUE(com.failed);
    EXPECT_GE(ms, 300u);
    EXPECT_LT(ms, 5000u);
}

TEST_F(ComTest, PurgeThrowsAwayStaleBytes) {
    ASSERT_TRUE(com.Open());
    ASSERT_TRUE(pty->Send("stale"));
    ASSERT_TRUE(WaitInQueue(5));
    // PurgeAll drops the queued input, and bytes sent afterwards are read intact.
    EXPECT_TRUE(com.PurgeAll());
    EXPECT_EQ(com.InQueue(), 0u);
    ASSERT_TRUE(pty->Send("new"));
    std::uint8_t buf[3];
    EXPECT_TRUE(com.Read(buf, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "new");
    // 0x10 is refused even though the port is open.
    EXPECT_FALSE(com.Purge(0x10));  // not a purge flag
}

TEST_F(ComTest, WriteCutShortByTheTimeOutFails) {
    ASSERT_TRUE(com.Open());
    EXPECT_TRUE(com.Write("ok", 2));
    EXPECT_EQ(com.bytesWritten, 2u);
    EXPECT_FALSE(com.failed);
    EXPECT_EQ(pty->Receive(2), "ok");

    // Nobody reads the line, so the driver stops taking bytes; a short write
    // time-out keeps the test quick.
    platform::SerialTimeouts t = com.device()->timeouts();
    // Set directly on the device, bypassing ApplyTimeouts, to get a flat 200 ms write limit.
    t.writeTotalMultiplier = 0;
    t.writeTotalConstant = 200;
    com.device()->SetTimeouts(t);
    // A 1 MiB block is far more than the unread pty will take, so the write stops part way.
    // bytesWritten keeps the partial count, and unlike a lost device the port stays open.
    const std::string block(1 << 20, 'x');
    EXPECT_FALSE(com.Write(block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_TRUE(com.failed);
    EXPECT_GT(com.bytesWritten, 0u);
    EXPECT_LT(com.bytesWritten, block.size());
    EXPECT_TRUE(com.IsOpen());
}

// Closing the pty master makes each operation find the device gone within 5 s, even with
// Exchange's 60000 ms limit. The port closes itself, reports the missing text, and a further Close
// still succeeds.
TEST_F(ComTest, DeviceGoneClosesThePortSoItCanBeReopened) {
    enum class Notice { Read, InQueue, Write, Exchange };
    for (Notice notice : {Notice::Read, Notice::InQueue, Notice::Write, Notice::Exchange}) {
        SCOPED_TRACE(static_cast<int>(notice));
        ASSERT_TRUE(com.Open()) << com.GetErrorText();
        pty->CloseMaster();
        std::uint8_t buf[4] = {1, 2, 3, 4};
        const std::uint32_t start = platform::TickCount();
        switch (notice) {
            case Notice::Read: EXPECT_FALSE(com.Read(buf, 4)); break;
            case Notice::InQueue: EXPECT_EQ(com.InQueue(), 0u); break;
            case Notice::Write: EXPECT_FALSE(com.Write(buf, 4)); break;
            case Notice::Exchange: EXPECT_FALSE(com.Exchange(buf, 4, buf, 4, 60000, true)); break;
        }
        EXPECT_LT(platform::TicksSince(start), 5000u);  // not a wait for the time-outs
        EXPECT_FALSE(com.IsOpen());
        EXPECT_EQ(com.GetErrorText(), kMissing);
        EXPECT_TRUE(com.Close());

        // The device is back (a new line under the same number).
        pty = std::make_unique<testsupport::PtyPair>();
        PointAt(pty->path());
        ASSERT_TRUE(com.Open()) << com.GetErrorText();
        ASSERT_TRUE(pty->Send("k"));
        EXPECT_EQ(com.ReadChar(), 'k');
        com.Close();
    }
}

}  // namespace
