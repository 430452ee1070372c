// File over the platform's file primitives: open dispositions, share modes
// between opens (also from another process), block transfers and line reads.
#include "platform/file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

using namespace platform;

namespace {

// Short names for the platform's access, share and attribute constants used throughout.
constexpr std::uint32_t kRead = kGenericRead;
constexpr std::uint32_t kWrite = kGenericWrite;
constexpr std::uint32_t kShareRead = kFileShareRead;
constexpr std::uint32_t kShareWrite = kFileShareWrite;
constexpr std::uint32_t kNormal = kFileAttributeNormal;

// Opens only a file that already exists, with normal attributes, and returns Open's result.
bool OpenExisting(platform::File& f, const std::string& name, std::uint32_t access, std::uint32_t share) {
    return f.Open(name, access, kNormal, kOpenExisting, share);
}

// Calls ReadLine until it fails and collects each line. The buffer holds 8 bytes past size, all
// '#', so a line left without its terminator would show trailing '#'; the guard stops at 1000
// lines should ReadLine never report the end.
std::vector<std::string> AllLines(platform::File& f, std::uint32_t size) {
    std::vector<std::string> lines;
    std::vector<char> buf(size + 8, '#');
    for (int guard = 0; guard < 1000 && f.ReadLine(buf.data(), size); ++guard) lines.emplace_back(buf.data());
    return lines;
}

}  // namespace

// A second Open on a wrapper that already holds a file fails without touching it: same handle, not
// marked failed, and reads still come from "a".
TEST(File, SecondOpenIsRefusedAndKeepsTheFirstFile) {
    testsupport::TempDir dir;
    dir.write("a", "AAAA");
    dir.write("b", "BBBB");
    platform::File f;
    ASSERT_TRUE(OpenExisting(f, dir.file("a"), kRead, kShareRead));
    const FileHandle first = f.handle;
    EXPECT_FALSE(OpenExisting(f, dir.file("b"), kRead, kShareRead));
    EXPECT_EQ(f.handle, first);
    EXPECT_FALSE(f.failed);
    char buf[4];
    ASSERT_TRUE(f.Read(buf, 4));
    EXPECT_EQ(std::string(buf, 4), "AAAA");
}

// For a missing file Open fails with ENOENT in lastError and leaves nothing open, so Close fails;
// a later successful Open clears both failed and lastError.
TEST(File, FailedOpenLeavesAReusableClosedWrapper) {
    testsupport::TempDir dir;
    platform::File f;
    EXPECT_FALSE(OpenExisting(f, dir.file("missing"), kRead, kShareRead));
    EXPECT_TRUE(f.failed);
    EXPECT_EQ(f.lastError, static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(f.IsValid());
    EXPECT_FALSE(f.Close());  // nothing open

    dir.write("there", "x");
    EXPECT_TRUE(OpenExisting(f, dir.file("there"), kRead, kShareRead));
    EXPECT_FALSE(f.failed);
    EXPECT_EQ(f.lastError, 0u);
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsValid());
}

// With "xyAB", reading 2 gets "xy"; reading 4 then finds only "AB", fails, counts 2 and keeps
// those bytes at the start of buf.
TEST(File, ShortReadAtTheEndKeepsTheBytesThatWereThere) {
    testsupport::TempDir dir;
    dir.write("f", "xyAB");
    platform::File f;
    ASSERT_TRUE(OpenExisting(f, dir.file("f"), kRead, kShareRead));
    char buf[4] = {};
    ASSERT_TRUE(f.Read(buf, 2));
    EXPECT_EQ(f.lastCount, 2u);
    EXPECT_FALSE(f.Read(buf, 4));
    EXPECT_TRUE(f.failed);
    EXPECT_EQ(f.lastCount, 2u);
    EXPECT_EQ(std::string(buf, 2), "AB");
}

TEST(File, NullBufferOrClosedFileFailsWithoutReachingTheSystem) {
    testsupport::TempDir dir;
    platform::File f;
    // 777 is a marker: a call that reached the system would overwrite it, so seeing it unchanged
    // shows the closed-file and null-buffer checks come first.
    f.lastError = 777;  // untouched unless a system call is made
    char byte = 0;
    EXPECT_FALSE(f.Read(&byte, 1));
    EXPECT_TRUE(f.failed);
    ASSERT_TRUE(f.Open(dir.file("f"), kRead | kWrite, kNormal, kCreateAlways, 0));
    f.lastError = 777;
    // lastCount is set to 5 to show that a refused write resets it to 0.
    f.lastCount = 5;
    EXPECT_FALSE(f.Write(nullptr, 3));
    EXPECT_TRUE(f.failed);
    EXPECT_EQ(f.lastCount, 0u);
    EXPECT_EQ(f.lastError, 777u);
    EXPECT_FALSE(f.Read(nullptr, 3));
    EXPECT_FALSE(f.ReadLine(nullptr, 10));
    EXPECT_EQ(f.lastError, 777u);
    f.Close();
    // Nothing was written, so the freshly created file is empty.
    EXPECT_EQ(dir.read("f"), "");
}

TEST(File, ReadLineOnAClosedFileLeavesTheBufferAlone) {
    platform::File f;
    char buf[4] = {'k', 'e', 'e', 'p'};
    EXPECT_FALSE(f.ReadLine(buf, sizeof buf));
    EXPECT_EQ(std::string(buf, 4), "keep");
}

// Each case writes its bytes to a fresh file and reads all lines with a buffer of the given size,
// which holds at most size - 1 bytes plus the terminator. With size 5, "0123456789" gives "0123",
// "4567", "89"; "ABCD\nE" fills "ABCD", and the next call meets the LF at once and returns an
// empty line.
TEST(File, ReadLineSplitsAsTheLineRulesSay) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t size;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"CR LF, empty line, last line without LF", "A\r\n\r\nB", 100, {"A", "", "B"}},
        {"long line cut at size - 1", "0123456789", 5, {"0123", "4567", "89"}},
        {"a cut right before LF leaves an empty line", "ABCD\nE", 5, {"ABCD", "", "E"}},
        {"a cut line goes on across CR", "ABCD\r\r\nE", 5, {"ABCD", "", "E"}},
        {"CR dropped anywhere", "a\rb\r\rc\n\r", 100, {"abc", ""}},
        {"final LF gives no extra line", "A\nB\n", 100, {"A", "B"}},
        {"empty file", "", 100, {}},
        {"lines longer than the read-ahead", std::string(5000, 'x') + "\n" + std::string(3000, 'y'), 8000,
         {std::string(5000, 'x'), std::string(3000, 'y')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        dir.write("f", c.bytes);
        platform::File f;
        ASSERT_TRUE(OpenExisting(f, dir.file("f"), kRead, kShareRead));
        EXPECT_EQ(AllLines(f, c.size), c.lines);
        EXPECT_TRUE(f.failed);  // the end of the file was met
    }
}

// The zero byte is copied like any other and the line still ends at the LF, so the first six bytes
// are "ab", zero, "cd", terminator; a C-string view would see only "ab".
TEST(File, ReadLineStoresAZeroByteAndGoesOnToTheLineFeed) {
    testsupport::TempDir dir;
    dir.write("f", std::string("ab\0cd\nef", 8));
    platform::File f;
    ASSERT_TRUE(OpenExisting(f, dir.file("f"), kRead, kShareRead));
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    ASSERT_TRUE(f.ReadLine(buf, sizeof buf));
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0cd\0", 6));
    ASSERT_TRUE(f.ReadLine(buf, sizeof buf));
    EXPECT_STREQ(buf, "ef");
}

// ReadLine reads ahead, yet Read and Write must go on from the byte after the consumed line.
// Trace: after "line1", Read 3 gives "lin", ReadLine gives "e2", and the write of "REST" lands on
// "rest".
TEST(File, ReadAndWriteAfterReadLineContinueRightAfterTheLine) {
    testsupport::TempDir dir;
    dir.write("f", "line1\nline2\nrest");
    {
        platform::File f;
        ASSERT_TRUE(OpenExisting(f, dir.file("f"), kRead | kWrite, kShareRead));
        char buf[32];
        ASSERT_TRUE(f.ReadLine(buf, sizeof buf));
        ASSERT_TRUE(f.Read(buf, 3));
        EXPECT_EQ(std::string(buf, 3), "lin");
        ASSERT_TRUE(f.ReadLine(buf, sizeof buf));
        EXPECT_STREQ(buf, "e2");
        ASSERT_TRUE(f.Write("REST", 4));
        EXPECT_EQ(f.lastCount, 4u);
    }
    // The block ends f's life before the file is read back.
    EXPECT_EQ(dir.read("f"), "line1\nline2\nREST");
}

// Size 0 leaves buf alone; size 1 has room only for the terminator, so it writes it, fails and
// consumes nothing; size 2 then returns "a".
TEST(File, ReadLineWithoutRoomForAByteFails) {
    testsupport::TempDir dir;
    dir.write("f", "abc");
    platform::File f;
    ASSERT_TRUE(OpenExisting(f, dir.file("f"), kRead, kShareRead));
    char buf[2] = {'x', 'x'};
    EXPECT_FALSE(f.ReadLine(buf, 0));
    EXPECT_EQ(buf[0], 'x');
    EXPECT_FALSE(f.ReadLine(buf, 1));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_TRUE(f.failed);
    EXPECT_TRUE(f.ReadLine(buf, 2));  // nothing was consumed
    EXPECT_STREQ(buf, "a");
}

// Each disposition is tried on a missing and on a present file; afterwards lastError must hold the
// expected code and the file must have the listed contents, or not exist.
TEST(File, DispositionsCreateOpenAndEmptyAsNamed) {
    struct Case {
        const char* what;
        std::uint32_t disposition;
        bool exists;
        int error;              // 0: the open succeeds
        const char* contents;   // afterwards; nullptr: no file
    };
    const Case cases[] = {
        {"CREATE_NEW, missing", kCreateNew, false, 0, ""},
        {"CREATE_NEW, present", kCreateNew, true, EEXIST, "old"},
        {"CREATE_ALWAYS, missing", kCreateAlways, false, 0, ""},
        {"CREATE_ALWAYS, present", kCreateAlways, true, 0, ""},
        {"OPEN_EXISTING, missing", kOpenExisting, false, ENOENT, nullptr},
        {"OPEN_EXISTING, present", kOpenExisting, true, 0, "old"},
        {"OPEN_ALWAYS, missing", kOpenAlways, false, 0, ""},
        {"OPEN_ALWAYS, present", kOpenAlways, true, 0, "old"},
        {"TRUNCATE_EXISTING, missing", kTruncateExisting, false, ENOENT, nullptr},
        {"TRUNCATE_EXISTING, present", kTruncateExisting, true, 0, ""},
        {"unknown disposition", 9, true, EINVAL, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        if (c.exists) dir.write("f", "old");
        platform::File f;
        EXPECT_EQ(f.Open(dir.file("f"), kRead | kWrite, kNormal, c.disposition, kShareRead), c.error == 0);
        EXPECT_EQ(f.lastError, static_cast<std::uint32_t>(c.error));
        f.Close();
        if (c.contents) {
            EXPECT_EQ(dir.read("f"), c.contents);
        } else {
            EXPECT_FALSE(dir.exists("f"));
        }
    }
}

// CREATE_ALWAYS and TRUNCATE_EXISTING would empty the file, so asking for them with read access
// only fails with EINVAL and keeps "old".
TEST(File, EmptyingWithoutWriteAccessIsRefused) {
    testsupport::TempDir dir;
    dir.write("f", "old");
    for (std::uint32_t disposition : {kCreateAlways, kTruncateExisting}) {
        platform::File f;
        EXPECT_FALSE(f.Open(dir.file("f"), kRead, kNormal, disposition, kShareRead));
        EXPECT_EQ(f.lastError, static_cast<std::uint32_t>(EINVAL));
    }
    EXPECT_EQ(dir.read("f"), "old");
}

// Folders fail with EISDIR even under create dispositions; a name with an embedded zero byte fails
// with EINVAL instead of being cut to "ok", which the check at the end confirms.
TEST(File, OnlyRegularFilesOpen) {
    testsupport::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder")));
    struct Case {
        std::string name;
        std::uint32_t access;
        std::uint32_t disposition;
        int error;
    };
    std::vector<Case> cases = {
        {"folder", kRead, kOpenExisting, EISDIR},
        {"folder", kRead, kOpenAlways, EISDIR},
        {"folder", kWrite, kCreateAlways, EISDIR},
        {std::string("ok\0evil", 7), kRead | kWrite, kCreateAlways, EINVAL},
    };
#ifndef _WIN32  // no FIFOs on Windows
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    cases.push_back({"fifo", kRead, kOpenExisting, EINVAL});  // and no hang waiting for a writer
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::File f;
        EXPECT_FALSE(f.Open(dir.path() + "/" + c.name, c.access, kNormal, c.disposition, kShareRead));
        EXPECT_EQ(f.lastError, static_cast<std::uint32_t>(c.error));
        EXPECT_FALSE(f.IsValid());
    }
    EXPECT_FALSE(dir.exists("ok"));
}

// The first open stays while the second is tried; both wrappers end with each loop step, so every
// case starts on a free file. A refused second open must report kErrorSharingViolation.
TEST(File, ShareModesDecideWhetherASecondOpenStands) {
    struct Case {
        std::uint32_t access1, share1, access2, share2;
        bool second;
    };
    const std::uint32_t rw = kRead | kWrite, both = kShareRead | kShareWrite;
    const Case cases[] = {
        {kRead, kShareRead, kRead, kShareRead, true},       // two loads of the settings
        {kRead, kShareRead, kWrite, kShareRead, false},     // writer while a reader forbids writing
        {kWrite, kShareRead, kRead, kShareRead, false},     // reader that forbids the writer already there
        {kWrite, kShareRead, kRead, both, true},
        {kRead, both, kWrite, both, true},
        {kRead, both, kWrite, kShareWrite, false},          // second forbids reading, first reads
        {rw, both, rw, both, true},
        {kWrite, kShareWrite, kWrite, kShareWrite, true},   // two write-only opens sharing writes
        {kWrite, kShareWrite, kWrite, both, true},
        {kWrite, both, kWrite, kShareRead, false},
        {kRead, 0, kRead, kShareRead, false},               // exclusive first
        {kRead, kShareRead, kRead, 0, false},               // exclusive second
#ifdef _WIN32
        {0, 0, kRead, both, true},  // the system's rule: an open with no access takes no part in sharing
#else
        {0, 0, kRead, both, false},
#endif
        {0, both, 0, both, true},
    };
    testsupport::TempDir dir;
    dir.write("f", "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then "
                                        << c.access2 << "/" << c.share2);
        platform::File first, second;
        ASSERT_TRUE(OpenExisting(first, dir.file("f"), c.access1, c.share1));
        EXPECT_EQ(OpenExisting(second, dir.file("f"), c.access2, c.share2), c.second);
        if (!c.second) {
            EXPECT_EQ(second.lastError, static_cast<std::uint32_t>(kErrorSharingViolation));
        }
    }
    // Every wrapper above is closed: the file is free again.
    platform::File alone;
    // With no other open left, an exclusive read-write open succeeds.
    EXPECT_TRUE(OpenExisting(alone, dir.file("f"), kRead | kWrite, 0));
}

// holder keeps the file with no sharing; writers asking to empty it are refused, and the contents
// at the end show the refusal came before any truncation.
TEST(File, ARefusedOpenNeverEmptiesTheFile) {
    testsupport::TempDir dir;
    dir.write("f", "precious");
    platform::File holder;
    ASSERT_TRUE(OpenExisting(holder, dir.file("f"), kRead, 0));
    for (std::uint32_t disposition : {kCreateAlways, kTruncateExisting}) {
        platform::File other;
        EXPECT_FALSE(other.Open(dir.file("f"), kWrite, kNormal, disposition, kShareRead | kShareWrite));
    }
    holder.Close();  // an exclusive holder keeps every reader out on Windows
    EXPECT_EQ(dir.read("f"), "precious");
}

TEST(File, ExclusiveOpenExcludesAnotherProcessBothWays) {
    testsupport::TempDir dir;
    dir.write("f", "data");
    const std::string name = dir.file("f");
    // Returns 0 when the open succeeds, 1 on a sharing violation and 2 on any other failure, so
    // the child's result tells the cases apart.
    auto tryOpen = [&name]() -> int {
        platform::File f;
        if (OpenExisting(f, name, kRead, kShareRead | kShareWrite)) return 0;
        return f.lastError == static_cast<std::uint32_t>(kErrorSharingViolation) ? 1 : 2;
    };

    {
        platform::File holder;
        ASSERT_TRUE(OpenExisting(holder, name, kRead, 0));
        EXPECT_EQ(testsupport::RunInChild(tryOpen), 1);
    }
    EXPECT_EQ(testsupport::RunInChild(tryOpen), 0);  // released with the close

#ifndef _WIN32
    // (On Windows the piece above runs on a thread: the holder's side is the
    // same rule between two handles.)
    // The other way round: the child holds the file while this process tries.
    int ready[2], release[2];
    // ready carries the child's one-byte report that it holds the file; release tells it to let
    // go.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        platform::File holder;
        const char ok = OpenExisting(holder, name, kRead, 0) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(3);
        char go;
        const ssize_t got = read(release[0], &go, 1);  // ends when the parent writes or dies
        (void)got;
        holder.Close();
        _exit(0);
    }
    // Each side closes the pipe ends it does not use, so a read sees end of file once the other
    // side exits.
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    // Waits up to ten seconds for the child's report, so the test cannot block forever if the
    // child never writes.
    pollfd waitReady{ready[0], POLLIN, 0};
    EXPECT_EQ(poll(&waitReady, 1, 10000), 1);
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    // While the child holds the file exclusively, this process is refused.
    EXPECT_EQ(tryOpen(), 1);
    EXPECT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // After the child has closed the file and exited, the open succeeds again.
    EXPECT_EQ(tryOpen(), 0);
    close(ready[0]);
    close(release[1]);
#endif
}
