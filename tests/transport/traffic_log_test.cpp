// TrafficLog: line formats byte for byte, appending, and logs that cannot open.
#include "transport/traffic_log.h"

#include "support/served_pipe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fills only the hour, minute, second and millisecond fields.
platform::LocalTime At(int h, int m, int s, int ms) {
    platform::LocalTime t;
    t.hour = h;
    t.minute = m;
    t.second = s;
    t.millisecond = ms;
    return t;
}

// A clock that returns the same time on every call, so every stamp in a file is known in advance.
transport::TrafficLog::Clock FixedClock(platform::LocalTime t) {
    return [t] { return t; };
}

// Hours, minutes and seconds take two digits each and milliseconds take four, each followed by a
// colon, then two spaces: 16 characters in all. For example, 9:3:7 and 500 ms give "09:03:07:0500:
// ".
TEST(SerialLog, StampFormat) {
    struct Case {
        platform::LocalTime time;
        const char* stamp;
    };
    const Case cases[] = {
        {At(14, 5, 9, 45), "14:05:09:0045:  "},
        {At(9, 3, 7, 500), "09:03:07:0500:  "},
        {At(0, 0, 0, 0), "00:00:00:0000:  "},
        {At(23, 59, 59, 999), "23:59:59:0999:  "},
    };
    for (const Case& c : cases) EXPECT_EQ(transport::TrafficLog::Stamp(c.time), c.stamp);
}

TEST(SerialLog, EveryLineFormatByteForByte) {
    testsupport::TempDir dir;
    const std::string stamp = "14:05:09:0045:  ";
    const std::uint8_t out[] = {0x01, 0xFF, 0x0A};
    const std::uint8_t in[] = {0x0A, 0x00, 0xAB};
    struct Case {
        const char* name;
        std::function<void(transport::TrafficLog&)> write;
        std::string expected;  // "||" marks where each further line's stamp goes
    };
    // Both a null pointer and an empty string still produce a line, as the stamp followed by CRLF.
    // Zero-length byte dumps write nothing, not even a stamp.
    const Case cases[] = {
        {"text (UTF-8 kept as bytes)",
         [](transport::TrafficLog& l) { l.WriteText("Сброс буферов приема/передачи..."); },
         "Сброс буферов приема/передачи...\r\n"},
        {"absent text", [](transport::TrafficLog& l) { l.WriteText(nullptr); }, "\r\n"},
        {"empty text", [](transport::TrafficLog& l) { l.WriteText(std::string()); }, "\r\n"},
        {"bytes sent", [&](transport::TrafficLog& l) { l.WriteOut(out, 3); },
         " 01   >  \r\n|| FF   >  \r\n|| 0A   >  \r\n"},
        {"bytes received", [&](transport::TrafficLog& l) { l.WriteIn(in, 3); },
         "      <  0A\r\n||      <  00\r\n||      <  AB\r\n"},
        {"no bytes",
         [&](transport::TrafficLog& l) {
             l.WriteOut(out, 0);
             l.WriteIn(in, 0);
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, so what is read back comes from that case alone.
        const std::string name = "log" + std::to_string(n++) + ".log";
        {
            transport::TrafficLog log(dir.file(name), FixedClock(At(14, 5, 9, 45)));
            ASSERT_TRUE(log.Open());
            c.write(log);
        }
        // The stamp goes in front of a non-empty expectation, and each "||" becomes a further
        // stamp. An empty expectation stays empty, because no bytes must mean no stamp.
        std::string expected = c.expected.empty() ? "" : stamp + c.expected;
        for (std::size_t at; (at = expected.find("||")) != std::string::npos;)
            expected.replace(at, 2, stamp);
        EXPECT_EQ(dir.read(name), expected);
    }
}

TEST(SerialLog, LinesReachTheFileAtOnce) {
    testsupport::TempDir dir;
    transport::TrafficLog log(dir.file("a.log"), FixedClock(At(1, 2, 3, 4)));
    log.SetActive(true);
    log.WriteText("one");
    // The file is read while the log is still open, so the line must already be flushed.
    EXPECT_EQ(dir.read("a.log"), "01:02:03:0004:  one\r\n");  // still open: flushed per line
}

TEST(SerialLog, AppendsAndNeverRepeats) {
    testsupport::TempDir dir;
    dir.write("b.log", "old line\r\n");
    transport::TrafficLog log(dir.file("b.log"), FixedClock(At(10, 0, 0, 1)));
    log.SetActive(true);
    log.WriteText("first");
    // Turning an active log on again reopens it for appending, without duplicating lines. Writes
    // made while inactive are dropped, and a new log object adds after the old content.
    log.SetActive(true);  // reopens for appending
    log.WriteText("second");
    log.SetActive(false);
    log.WriteText("lost");  // inactive: skipped
    EXPECT_FALSE(log.IsActive());
    {
        transport::TrafficLog again(dir.file("b.log"), FixedClock(At(10, 0, 0, 2)));
        again.SetActive(true);
        again.WriteText("next run");
    }
    EXPECT_EQ(dir.read("b.log"),
              "old line\r\n"
              "10:00:00:0001:  first\r\n"
              "10:00:00:0001:  second\r\n"
              "10:00:00:0002:  next run\r\n");
}

TEST(SerialLog, UnopenableLogStaysInactiveAndSilent) {
    testsupport::TempDir dir;
    dir.write("plain", "x");
    const std::uint8_t bytes[] = {1, 2};
    // A missing folder, a path through a plain file, a folder, and no name at all.
    // (Paths, not permissions: they fail even for root.)
    for (const std::string& path : {dir.file("missing/c.log"), dir.file("plain/c.log"), dir.path(),
                                    std::string()}) {
        SCOPED_TRACE(path);
        transport::TrafficLog log(path);
        log.SetActive(true);
        EXPECT_FALSE(log.IsActive());
        EXPECT_FALSE(log.Open());
        log.WriteText("text");
        log.WriteOut(bytes, 2);
        log.WriteIn(bytes, 2);
        log.Close();
    }
    EXPECT_FALSE(dir.exists("missing"));
    EXPECT_EQ(dir.read("plain"), "x");
}

// A FIFO is neither waited on nor written (here one with a reader, which a
// plain open would take); in a folder other users may write, a planted link
// is not followed, and a new log is group-writable so every user's log works.
#ifdef _WIN32
// On Windows: a device and a pipe whose server waits for a client are
// neither waited on nor written.
TEST(SerialLog, DevicesAndPipesAreNotWritten) {
    testsupport::ServedPipe pipe("log");
    ASSERT_TRUE(pipe.Ok());
    // The NUL device and a named pipe whose server is waiting both fail to open, and the pipe
    // receives nothing.
    for (const std::string& path : {std::string("NUL"), pipe.Name()}) {
        SCOPED_TRACE(path);
        transport::TrafficLog log(path);
        EXPECT_FALSE(log.Open());
        log.WriteText("text");
    }
    EXPECT_FALSE(pipe.Received());
}

TEST(SerialLog, NonRegularFilesAndPlantedLinksAreNotWritten) {
    GTEST_SKIP() << "FIFOs, links and group-shared folders are POSIX's; devices and pipes on Windows are "
                    "tested above";
}
#else
TEST(SerialLog, NonRegularFilesAndPlantedLinksAreNotWritten) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo.log").c_str(), 0644), 0);
    // A non-blocking reader keeps the FIFO open, so a plain writer's open would succeed. A read of
    // 0 below means no data arrived and no writer is attached.
    const int reader = open(dir.file("fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    transport::TrafficLog fifo(dir.file("fifo.log"));
    EXPECT_FALSE(fifo.Open());
    fifo.WriteText("text");
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0);  // nothing came through; no writer either
    close(reader);

    const std::string shared = dir.file("Dunmeral");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // Mode 03775 adds setgid and the sticky bit to a group- and world-readable folder that the
    // group may write. The planted link inside it must not be followed, so the victim keeps its
    // content.
    ASSERT_EQ(chmod(shared.c_str(), 03775), 0);
    dir.write("victim", "someone else's file");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), (shared + "/Fenk.log").c_str()), 0);
    transport::TrafficLog planted(shared + "/Fenk.log");
    EXPECT_FALSE(planted.Open());
    planted.WriteText("text");
    EXPECT_EQ(dir.read("victim"), "someone else's file");

    // umask 022 would strip group write, yet the new log is 0664, so the log sets its own mode.
    // The mask is restored before the ASSERT, so a failure cannot leave it changed.
    const mode_t oldMask = umask(022);
    transport::TrafficLog fresh(shared + "/Brenvolt.log");
    const bool opened = fresh.Open();
    umask(oldMask);
    ASSERT_TRUE(opened);
    struct stat st {};
    ASSERT_EQ(stat((shared + "/Brenvolt.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}
#endif

TEST(SerialLog, OpensOnceThePathBecomesUsable) {
    testsupport::TempDir dir;
    transport::TrafficLog log(dir.file("later/d.log"), FixedClock(At(0, 0, 1, 0)));
    EXPECT_FALSE(log.Open());
    std::filesystem::create_directory(dir.file("later"));
    // Once the folder exists, the same object opens and writes normally.
    EXPECT_TRUE(log.Open());  // an earlier failed open is not held against it
    log.WriteText("ok");
    EXPECT_EQ(dir.read("later/d.log"), "00:00:01:0000:  ok\r\n");
}

TEST(SerialLog, RealClockGivesAWellFormedStamp) {
    testsupport::TempDir dir;
    {
        transport::TrafficLog log(dir.file("e.log"));
        log.SetActive(true);
        log.WriteText("x");
    }
    const std::string line = dir.read("e.log");
    // 16 stamp characters, plus "x", plus CRLF, is 19. The digit positions skip the colons at 2, 5
    // and 8, and index 9 is the leading millisecond digit, which is always '0' because
    // milliseconds stay below 1000.
    ASSERT_EQ(line.size(), 16u + 1 + 2);
    for (const std::size_t digit : {0, 1, 3, 4, 6, 7, 9, 10, 11, 12})
        EXPECT_TRUE(line[digit] >= '0' && line[digit] <= '9') << line;
    EXPECT_EQ(line[9], '0');  // milliseconds stay below 1000
    EXPECT_EQ(line.substr(13), ":  x\r\n");
}

}  // namespace
