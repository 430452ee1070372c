// The journal under SIGKILL: a child process adds events as fast as it can
// and reports each committed id on a pipe; killed at a random moment, it must
// leave a journal that opens as it is, passes SQLite's integrity check (run
// by the sqlite3 program) and holds every event it reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>

#include "journal/journal_store.h"
#include "platform/tick.h"
#include "support/temp_dir.h"

namespace {

using journal::JournalEvent;
using journal::JournalStore;

[[noreturn]] void WriteUntilKilled(const std::string& path, int reportFd, int round) {
    JournalStore store(path);
    if (!store.Open()) _exit(2);
    for (int i = 0; i < 1000000; ++i) {
        JournalEvent e;
        e.time = journal::TimeNow();
        e.serial = 1000 + static_cast<std::uint32_t>(round);
        e.address = 1;
        e.kind = "command";
        e.text = "Событие " + std::to_string(round) + "." + std::to_string(i);
        if (!store.Add(e)) _exit(3);
        const std::int64_t id = e.id;
        if (write(reportFd, &id, sizeof id) != sizeof id) _exit(4);
    }
    _exit(0);
}

// The sqlite3 program's answer to `pragma`, as one text.
std::string Sqlite3(const std::string& path, const std::string& pragma) {
    const std::string command = "sqlite3 '" + path + "' '" + pragma + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST(JournalCrash, EveryReportedEventSurvivesSigkill) {
    testsupport::TempDir dir;
    const std::string path = dir.file("journal.sqlite");
    std::mt19937 random(20261213);
    std::set<std::int64_t> reported;
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            WriteUntilKilled(path, fds[1], round);
        }
        close(fds[1]);
        // Every fifth round is killed at once, most likely while it opens the
        // journal; the others once their first event is in, after a random
        // while more.
        const bool atOnce = round % 5 == 0;
        const std::uint32_t runMs = std::uniform_int_distribution<std::uint32_t>(0, 40)(random);
        const std::size_t before = reported.size();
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
        const std::uint32_t opened = platform::TickCount();
        while (!atOnce && reported.size() == before && platform::TicksSince(opened) < 10000) drain(10);
        const std::uint32_t start = platform::TickCount();
        while (!atOnce && platform::TicksSince(start) < runMs) drain(1);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by itself: " << status;
        while (drain(0)) {
        }
        close(fds[0]);
        if (!atOnce) {
            ASSERT_GT(reported.size(), before) << "round " << round << " wrote nothing within 10 s";
        }

        // Checked by an independent program first, before our code opens it.
        ASSERT_EQ(Sqlite3(path, "PRAGMA integrity_check"), "ok\n") << "round " << round;
        JournalStore store(path);
        ASSERT_TRUE(store.OpenExisting()) << store.LastError;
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
