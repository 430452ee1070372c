// The journal under SIGKILL: a child process adds events as fast as it can
// and reports each committed id on a pipe; killed at a random moment, it must
// leave a journal that opens as it is, passes SQLite's integrity check (run
// by the sqlite3 program) and holds every event it reported.
//
// On Windows the child is this test program started again with the journal
// named in its environment (it writes before main, so no test runs in it),
// killed by TerminateProcess, and SQLite's own integrity check is run through
// the library: there is no sqlite3 program there.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <sqlite3.h>
#include <windows.h>

#include <cstdlib>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <random>
#include <optional>
#include <set>

#include "journal/journal_store.h"
#include "platform/tick.h"
#include "support/child_end.h"
#include "support/child_process.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using journal::JournalEvent;
using journal::JournalStore;

#ifdef _WIN32
using ReportStream = HANDLE;
bool Report(ReportStream to, std::int64_t id) {
    DWORD n = 0;
    return WriteFile(to, &id, sizeof id, &n, nullptr) && n == sizeof id;
}
[[noreturn]] void Leave(int code) { ExitProcess(static_cast<UINT>(code)); }
#else
using ReportStream = int;
bool Report(ReportStream to, std::int64_t id) { return write(to, &id, sizeof id) == sizeof id; }
[[noreturn]] void Leave(int code) { _exit(code); }
#endif

[[noreturn]] void WriteUntilKilled(const std::string& path, ReportStream report, int round) {
    JournalStore store(path);
    if (!store.Open()) Leave(2);
    for (int i = 0; i < 1000000; ++i) {
        JournalEvent e;
        e.time = journal::TimeNow();
        e.serial = 1000 + static_cast<std::uint32_t>(round);
        e.address = 1;
        e.kind = "command";
        e.text = "Событие " + std::to_string(round) + "." + std::to_string(i);
        if (!store.Add(e)) Leave(3);
        if (!Report(report, e.id)) Leave(4);
    }
    Leave(0);
}

#ifdef _WIN32
constexpr char kWriterPath[] = "BRENVOLT_JOURNAL_WRITER";
constexpr char kWriterRound[] = "BRENVOLT_JOURNAL_ROUND";

// In the child: writes before any test starts, until it is killed.
const bool g_writer = [] {
    const char* path = std::getenv(kWriterPath);
    const char* round = std::getenv(kWriterRound);
    if (path && round) WriteUntilKilled(path, GetStdHandle(STD_OUTPUT_HANDLE), std::atoi(round));
    return false;
}();

// The child: this program, its standard output on `report`.
HANDLE StartWriter(const std::string& path, int round, HANDLE report) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    _putenv_s(kWriterPath, path.c_str());
    _putenv_s(kWriterRound, std::to_string(round).c_str());
    const HANDLE child = testsupport::StartChild(platform::WideToUtf8(self), {}, nullptr, report, nullptr);
    _putenv_s(kWriterPath, "");
    _putenv_s(kWriterRound, "");
    return child;
}

// SQLite's answer to `pragma`, one line per row, from the library itself.
std::string Sqlite3(const std::string& path, const std::string& pragma) {
    sqlite3* db = nullptr;
    // Opened as the sqlite3 program opens a file it is given.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    std::string out;
    char* message = nullptr;
    sqlite3_exec(
        db, pragma.c_str(),
        [](void* text, int columns, char** values, char**) {
            for (int i = 0; i < columns; ++i) *static_cast<std::string*>(text) += values[i] ? values[i] : "";
            *static_cast<std::string*>(text) += "\n";
            return 0;
        },
        &out, &message);
    if (message) out += message;
    sqlite3_free(message);
    sqlite3_close(db);
    return out;
}
#else
// The sqlite3 program's answer to `pragma`, as one text.
std::string Sqlite3(const std::string& path, const std::string& pragma) {
    const testsupport::ProgramRun run = testsupport::RunProgramTo("/usr/bin/sqlite3", {path, pragma});
    return run.out + run.err;
}
#endif

TEST(JournalCrash, EveryReportedEventSurvivesSigkill) {
    testsupport::TempDir dir;
    const std::string path = dir.file("journal.sqlite");
    std::mt19937 random(20261213);
    std::set<std::int64_t> reported;
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
#ifdef _WIN32
        HANDLE reports = nullptr, writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&reports, &writeEnd, nullptr, 0));
        HANDLE pid = StartWriter(path, round, writeEnd);
        CloseHandle(writeEnd);
        ASSERT_NE(pid, nullptr);
        std::string partial;  // a report read in two pieces
        const auto drain = [&](int timeoutMs) {
            const std::uint32_t start = platform::TickCount();
            DWORD waiting = 0;
            for (;;) {
                if (!PeekNamedPipe(reports, nullptr, 0, nullptr, &waiting, nullptr)) return false;
                if (waiting > 0) break;
                if (platform::TicksSince(start) >= static_cast<std::uint32_t>(timeoutMs)) return false;
                platform::SleepMs(1);
            }
            char bytes[512];
            DWORD n = 0;
            if (!ReadFile(reports, bytes, sizeof bytes, &n, nullptr) || n == 0) return false;
            partial.append(bytes, n);
            std::size_t whole = partial.size() / sizeof(std::int64_t) * sizeof(std::int64_t);
            for (std::size_t at = 0; at < whole; at += sizeof(std::int64_t)) {
                std::int64_t id = 0;
                std::memcpy(&id, partial.data() + at, sizeof id);
                reported.insert(id);
            }
            partial.erase(0, whole);
            return true;
        };
#else
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = testsupport::StartInChild([&]() -> int {
            close(fds[0]);
            WriteUntilKilled(path, fds[1], round);
        });
        ASSERT_GE(pid, 0);
        close(fds[1]);
#endif
        // Every fifth round is killed at once, most likely while it opens the
        // journal; the others once their first event is in, after a random
        // while more.
        const bool atOnce = round % 5 == 0;
        const std::uint32_t runMs = std::uniform_int_distribution<std::uint32_t>(0, 40)(random);
        const std::size_t before = reported.size();
#ifndef _WIN32
        const auto drain = [&](int timeoutMs) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            std::int64_t ids[64];
            const ssize_t n = read(fds[0], ids, sizeof ids);
            if (n <= 0) return false;
            // A report is whole: an id is written with one write of 8 bytes.
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof ids[0]); ++i) reported.insert(ids[i]);
            return true;
        };
#endif
        const std::uint32_t opened = platform::TickCount();
        while (!atOnce && reported.size() == before && platform::TicksSince(opened) < 10000) drain(10);
        const std::uint32_t start = platform::TickCount();
        while (!atOnce && platform::TicksSince(start) < runMs) drain(1);
#ifdef _WIN32
        ASSERT_FALSE(testsupport::WaitForEnd(pid, 0).has_value()) << "child ended by itself";
        ASSERT_EQ(testsupport::EndChild(pid, SIGKILL, 10000), 128 + SIGKILL);
        while (drain(0)) {
        }
        CloseHandle(reports);
#else
        const std::optional<int> status = testsupport::EndChild(pid, SIGKILL, 10000);
        ASSERT_TRUE(status.has_value()) << "the child outlived SIGKILL";
        ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "child ended by itself: " << *status;
        while (drain(0)) {
        }
        close(fds[0]);
#endif
        if (!atOnce) {
            ASSERT_GT(reported.size(), before) << "round " << round << " wrote nothing within 10 s";
        }

        // Checked by an independent program first, before our code opens it.
        ASSERT_EQ(Sqlite3(path, "PRAGMA integrity_check"), "ok\n") << "round " << round;
        JournalStore store(path);
        ASSERT_TRUE(store.OpenExisting()) << store.lastError;
        std::vector<JournalEvent> events;
        ASSERT_TRUE(store.Read({}, events));
        std::set<std::int64_t> stored;
        for (const JournalEvent& e : events) stored.insert(e.id);
        for (const std::int64_t id : reported) ASSERT_TRUE(stored.count(id)) << "lost event " << id << " in round " << round;
    }
    // And the writer carries on in the same journal without setting it aside.
    JournalStore store(path);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.TakeNotice(), "");
}

}  // namespace
