/*
 * Exercises SerialPort on one end of a pseudo-terminal pair (a null-modem pair on Windows). It
 * covers open rules and their error codes, line settings, the read and write time-outs and hang-up
 * detection. On POSIX it also covers the UUCP lock files, kept in a lock folder of the test's own.
 * SerialPortTest opens the port in SetUp, so every case starts with it held. SerialLockTest swaps
 * the process-wide lock settings in its constructor and restores them in its destructor, which
 * also kills and reaps any holder process a case forked.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/serial_lock.h"

#include "platform/tick.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/termios2_probe.h"
#endif
#include "support/wine.h"

namespace {

using platform::SerialPort;
using platform::SerialTimeouts;

class SerialPortTest : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the case before its body if the terminal cannot be opened, and shows
    // the error code.
    void SetUp() override { ASSERT_TRUE(port.Open(pty.path())) << port.error(); }

    // Reads into a buffer of `length`; gives the bytes and the time it took.
    std::string TimedRead(std::size_t length, std::uint32_t* ms) {
        std::string buf(length, '\0');
        // Starting the count at 99 means a Read that never sets it cannot pass as an empty read.
        std::size_t done = 99;
        const std::uint32_t start = platform::TickCount();
        EXPECT_TRUE(port.Read(buf.data(), length, &done)) << port.error();
        *ms = platform::TicksSince(start);
        // Only the first `done` bytes are kept, so the returned string is exactly what arrived.
        buf.resize(done);
        return buf;
    }

    testsupport::PtyPair pty;
    SerialPort port;
};

TEST_F(SerialPortTest, OpenRefusesWhatIsNotAFreeTerminal) {
    SerialPort second;
    // Opening an object that is already open fails with EALREADY and leaves the first open in
    // place.
    EXPECT_FALSE(port.Open(pty.path()));
    EXPECT_EQ(port.error(), EALREADY);
    EXPECT_TRUE(port.IsOpen());

    testsupport::TempDir dir;
    dir.write("plain", "x");
    // A regular file gives ENOTTY and a missing path gives ENOENT, both on the same unopened
    // object.
    EXPECT_FALSE(second.Open(dir.file("plain")));
    EXPECT_EQ(second.error(), ENOTTY);
    EXPECT_FALSE(second.Open(dir.file("absent")));
    EXPECT_EQ(second.error(), ENOENT);
}

TEST_F(SerialPortTest, ASecondOpenIsRefusedUntilTheFirstCloses) {
#ifdef _WIN32
    if (testsupport::UnderWine())
        GTEST_SKIP() << "Wine opens a COM port a second time where Windows' serial driver refuses it";
#endif
    SerialPort second;
    EXPECT_FALSE(second.Open(pty.path()));
    EXPECT_TRUE(second.error() == EBUSY || second.error() == EWOULDBLOCK) << second.error();
    EXPECT_FALSE(second.IsOpen());
    ASSERT_TRUE(port.Close());
    // Close releases the terminal, so the very object that was refused can now open it.
    EXPECT_TRUE(second.Open(pty.path())) << second.error();
}

TEST_F(SerialPortTest, LineSettingsIncludingARateWithoutAKernelCode) {
#ifdef _WIN32
    // What Wine cannot do on the pseudo-terminal behind a COM port; the rest
    // is checked all the same, then the case says it was cut short.
    const bool wine = testsupport::UnderWine();
#else
    const bool wine = false;
#endif
#ifndef _WIN32
    // Without termios2 only the rates with a kernel code can be set; another
    // is refused, and the line keeps its rate.
    const bool codesOnly = !testsupport::KernelHasTermios2();
#else
    const bool codesOnly = false;
#endif
    bool cutShort = false;
    // The order matters: when 56000 is refused, the rate read back is the 19200 set just before
    // it.
    for (std::uint32_t baud : {110u, 19200u, 56000u, 57600u, 115200u}) {
        if (codesOnly && baud == 56000u) {
            EXPECT_FALSE(port.Configure({baud, platform::kParityNone, platform::kStopOne, false}));
            EXPECT_EQ(port.error(), EINVAL);
            std::uint32_t now = 0;
            ASSERT_TRUE(port.GetBaud(&now));
            EXPECT_EQ(now, 19200u);
            cutShort = true;
            continue;
        }
        ASSERT_TRUE(port.Configure({baud, platform::kParityNone, platform::kStopOne, false})) << baud;
        std::uint32_t now = 0;
        ASSERT_TRUE(port.GetBaud(&now));
        if (wine && baud == 56000u) {
            cutShort = true;
            continue;
        }
        EXPECT_EQ(now, baud);
    }
    // Parity runs 0 to 4 and stop bits 0 to 2, so 15 combinations are tried, each with the last
    // field set to true.
    for (std::uint32_t parity = 0; parity <= 4; ++parity)
        for (std::uint32_t stop = 0; stop <= 2; ++stop) {
            if (wine && parity != platform::kParityNone && stop == platform::kStopTwo) {
                cutShort = true;
                continue;
            }
            EXPECT_TRUE(port.Configure({9600, parity, stop, true})) << parity << "/" << stop;
        }
    // One past either range, or a rate of zero, is refused; the first refusal is checked for
    // EINVAL.
    EXPECT_FALSE(port.Configure({9600, 5, 0, false}));
    EXPECT_EQ(port.error(), EINVAL);
    EXPECT_FALSE(port.Configure({9600, 0, 3, false}));
    EXPECT_FALSE(port.Configure({0, 0, 0, false}));
    // The skips come only after every check has run, so a cut-short case has still tried all the
    // other settings.
    if (cutShort && codesOnly)
        GTEST_SKIP() << "this kernel (or the emulator running the test) has no termios2: 56000 baud was refused "
                        "with EINVAL as it should be there; the other settings were checked";
    if (cutShort)
        GTEST_SKIP() << "Wine cannot set 56000 baud on a pseudo-terminal (it reads back 38400) and refuses parity "
                        "with two stop bits (ERROR_INVALID_PARAMETER); the other settings were checked";
}

TEST_F(SerialPortTest, NoWaitIntervalReturnsWhatIsWaiting) {
    SerialTimeouts t;
    // With kNoWait as the interval alone, a read returns at once with whatever is waiting, which
    // is nothing at first.
    t.readInterval = SerialTimeouts::kNoWait;
    port.SetTimeouts(t);
    std::uint32_t ms = 0;
    EXPECT_EQ(TimedRead(4, &ms), "");
    EXPECT_LT(ms, 1000u);

    ASSERT_TRUE(pty.Send("ab"));
    std::string got;
    // Up to 200 tries, each 5 ms apart, gather the two bytes even if they arrive over several
    // reads.
    for (int i = 0; i < 200 && got.size() < 2; ++i) {  // the pty hands bytes over asynchronously
        got += TimedRead(4, &ms);
        platform::SleepMs(5);
    }
    EXPECT_EQ(got, "ab");
}

TEST_F(SerialPortTest, FirstByteModeWaitsForOneByteOnly) {
    SerialTimeouts t;
    t.readInterval = SerialTimeouts::kNoWait;
    // Interval and multiplier set to kNoWait with a constant of 150 ms: a read waits up to 150 ms
    // for a first byte. With none it returns empty; the 140 lower bound leaves 10 ms of slack.
    t.readTotalMultiplier = SerialTimeouts::kNoWait;
    t.readTotalConstant = 150;
    port.SetTimeouts(t);
    std::uint32_t ms = 0;
    EXPECT_EQ(TimedRead(4, &ms), "");
    EXPECT_GE(ms, 140u);
    EXPECT_LT(ms, 3000u);

#ifdef _WIN32
    if (testsupport::UnderWine())
        GTEST_SKIP() << "Wine waits out the whole constant in this mode even when a byte has come";
#endif
    // With 10000 ms, a read that waited for all four bytes would take 10 s, well past the 5000 ms
    // bound below.
    t.readTotalConstant = 10000;
    port.SetTimeouts(t);
    ASSERT_TRUE(pty.Send("z"));
    EXPECT_EQ(TimedRead(4, &ms), "z");
    EXPECT_LT(ms, 5000u);  // did not wait for the other three
}

TEST_F(SerialPortTest, WriteGivesUpAtTheTotalTimeOutWithAShortCount) {
    SerialTimeouts t;
    // Only the total constant is set, so the 1 << 20 = 1,048,576-byte write gives up after about
    // 200 ms.
    t.writeTotalConstant = 200;
    port.SetTimeouts(t);
    const std::string block(1 << 20, 'x');  // far more than the pty buffers; the test never reads
    std::size_t done = 0;
    // Running out of time is not a failure: Write returns true and the short count says how much
    // went.
    EXPECT_TRUE(port.Write(block.data(), block.size(), &done));
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, block.size());
}

TEST_F(SerialPortTest, HangUpIsReportedAsGone) {
#ifdef _WIN32
    GTEST_SKIP() << "the device side of a null-modem pair cannot hang the line up under the port";
#else
    EXPECT_FALSE(port.gone());
    // Both counts start at 1, so GetQueues must write them; the input queue is empty as nothing
    // was sent.
    std::uint32_t in = 1, out = 1;
    EXPECT_TRUE(port.GetQueues(&in, &out));
    EXPECT_EQ(in, 0u);
    // Closing the master side hangs up the line; the next GetQueues fails, and gone() and
    // IsGoneError both report it.
    pty.CloseMaster();
    EXPECT_FALSE(port.GetQueues(&in, &out));
    EXPECT_TRUE(port.gone());
    EXPECT_TRUE(SerialPort::IsGoneError(port.error())) << port.error();
#endif
}

#ifdef _WIN32
TEST(SerialLockTest, UucpLockFiles) {
    GTEST_SKIP() << "UUCP lock files are a POSIX convention: Windows has none, its serial driver opens a port exclusively";
}
#else
// The UUCP lock-file convention, in a lock folder of the test's own and with
// pseudo-terminals locked as real ports are.
class SerialLockTest : public ::testing::Test {
protected:
    // The settings in force are saved in the initialiser list before any change, so the destructor
    // can put them back.
    SerialLockTest() : saved(platform::GetSerialLockSettings()) {
        platform::SerialLockSettings s;
        s.folder = locks.path();
        // Pseudo-terminals must be asked for, or SerialLockName gives the pty no lock name at all.
        s.pseudoTerminals = true;
        platform::SetSerialLockSettings(s);
        lockName = platform::SerialLockName(pty.path(), s);
    }
    ~SerialLockTest() override {
        // holder is positive only in the parent after a fork. The child sits in pause() forever,
        // so it is killed and then reaped.
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        platform::SetSerialLockSettings(saved);
    }

    static std::string PidText(int pid) {
        char text[16];
        // The UUCP form is the pid right-aligned in ten characters plus a newline; 16 bytes hold
        // even a negative int with its terminator.
        std::snprintf(text, sizeof text, "%10d\n", pid);
        return text;
    }
    // Another process holds the terminal: opened plainly (no flock, no
    // exclusive mode) with a lock file naming it, as a program that keeps
    // only the lock-file convention does; or, with `ourWay`, through
    // SerialPort itself.
    void StartHolder(bool ourWay) {
        // The child reports through this pipe once it holds the terminal, so the parent tests only
        // after that, never racing it.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            bool ok = false;
            SerialPort mine;
            if (ourWay) {
                ok = mine.Open(pty.path());
            } else {
                // The descriptor is kept open for the child's whole life; the lock file names the
                // child's own pid.
                ok = open(pty.path().c_str(), O_RDWR | O_NOCTTY) >= 0;
                locks.write(lockName, PidText(getpid()));
            }
            const char byte = ok ? 1 : 0;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            for (;;) pause();
        }
        // The parent drops its write end, so a child that dies before writing gives end-of-file
        // and a failed check instead of a hang.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        ASSERT_EQ(byte, 1) << "the holder has the terminal";
    }
    // The child exits at once and is reaped, so its pid no longer names a living process.
    static int DeadPid() {
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    }

    testsupport::PtyPair pty;
    testsupport::TempDir locks;
    platform::SerialLockSettings saved;
    std::string lockName;
    pid_t holder = -1;
};

TEST_F(SerialLockTest, TheLockFileHoldsOurPidWhileThePortIsOpen) {
    EXPECT_EQ(lockName.rfind("LCK..pts_", 0), 0u) << lockName;
    EXPECT_EQ(lockName.find('/'), std::string::npos);
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.path())) << port.error();
    EXPECT_EQ(locks.read(lockName), PidText(getpid()));
    SerialPort second;
    EXPECT_FALSE(second.Open(pty.path()));
    // Within one process the second object is refused too, and holderPid names this very process.
    EXPECT_EQ(second.error(), EBUSY);
    EXPECT_EQ(second.holderPid(), getpid());
    ASSERT_TRUE(port.Close());
    EXPECT_FALSE(locks.exists(lockName)) << "removed at close";
}

TEST_F(SerialLockTest, APortHeldByAnotherProgramIsBusyAndNamesItsPid) {
    StartHolder(false);
    SerialPort port;
    EXPECT_FALSE(port.Open(pty.path()));
    EXPECT_EQ(port.error(), EBUSY);
    // The pid comes from the other program's lock file, which the refused open must leave in
    // place.
    EXPECT_EQ(port.holderPid(), holder);
    EXPECT_EQ(locks.read(lockName), PidText(holder)) << "the holder's lock stays";
}

TEST_F(SerialLockTest, AProgramLockingOurWayIsNamedWithoutALockFile) {
    platform::SerialLockSettings s = platform::GetSerialLockSettings();
    // With the lock folder missing, neither process can write a lock file.
    s.folder = locks.file("absent");
    platform::SetSerialLockSettings(s);
    StartHolder(true);
    SerialPort port;
    EXPECT_FALSE(port.Open(pty.path()));
    EXPECT_TRUE(port.error() == EBUSY || port.error() == EWOULDBLOCK) << port.error();
    EXPECT_EQ(port.holderPid(), holder) << "found by its flock";
}

TEST_F(SerialLockTest, StaleLocksAreTakenOverAndAnUnwritableFolderIsSkipped) {
    // A dead pid, text that is no pid, and an empty file are each treated as stale: the open
    // rewrites the file with our pid and Close removes it.
    for (const std::string& stale : {PidText(DeadPid()), std::string("garbage\n"), std::string()}) {
        locks.write(lockName, stale);
        SerialPort port;
        ASSERT_TRUE(port.Open(pty.path())) << port.error() << " with a lock holding '" << stale << "'";
        EXPECT_EQ(locks.read(lockName), PidText(getpid()));
        port.Close();
        EXPECT_FALSE(locks.exists(lockName));
    }
    platform::SerialLockSettings s = platform::GetSerialLockSettings();
    s.folder = locks.file("absent");
    platform::SetSerialLockSettings(s);
    SerialPort port;
    // A lock folder that cannot be written does not stop the port from opening.
    EXPECT_TRUE(port.Open(pty.path())) << "no lock folder to write: the port opens without a lock file";
}

TEST(SerialLockNames, PseudoTerminalsAreSkippedUnlessAsked) {
    testsupport::PtyPair pty;
    platform::SerialLockSettings s;
    // By default a pseudo-terminal, like a device that does not exist, gets an empty lock name.
    EXPECT_EQ(platform::SerialLockName(pty.path(), s), "");
    EXPECT_EQ(platform::SerialLockName("/no/such/device", s), "");
    s.pseudoTerminals = true;
    // For a path such as /dev/pts/3, substr(9) drops "/dev/pts/" and the name becomes LCK..pts_3.
    EXPECT_EQ(platform::SerialLockName(pty.path(), s), "LCK..pts_" + pty.path().substr(9));
}
#endif

}  // namespace
