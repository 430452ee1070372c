// The journal in a folder other users may write (the updater's machine-wide
// folder), opened by root while another user races it: an inotify watcher
// running as that user plants symbolic links at the journal's name and at its
// side files' names the moment root starts writing in the folder. Root never
// touches what the links point at, and keeps the shared journal writable for
// the group.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef __linux__
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#endif

#include "journal/journal_store.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

#ifdef __linux__

constexpr uid_t kOtherUser = 65534;  // nobody

std::string ReadAll(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// Another user's process: once anything is written in `folder`, it links
// each of `names` there to `target`. Ready() once it watches.
class Planter {
public:
    Planter(const std::string& folder, const std::vector<std::string>& names, const std::string& target) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = testsupport::StartInChild([&] {
            close(ready[0]);
            if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) return 2;
            const int watch = inotify_init1(IN_CLOEXEC);
            if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0)
                return 3;
            (void)!write(ready[1], "r", 1);
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) return 4;
            int planted = 0;
            for (const std::string& name : names)
                planted += symlink(target.c_str(), (folder + "/" + name).c_str()) == 0;
            return planted == static_cast<int>(names.size()) ? 0 : 5;
        });
        close(ready[1]);
        char byte = 0;
        ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    bool Ready() const { return ready_; }
    // The planter's exit status (0: every link planted).
    int Wait() {
        const std::optional<int> status = testsupport::WaitForEnd(pid_, 10000);
        if (!status) {
            testsupport::EndChild(pid_, SIGKILL, 1000);
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

journal::JournalEvent Event() {
    journal::JournalEvent e;
    e.time = journal::TimeNow();
    e.kind = "update";
    e.text = "Обновление ПО начато";
    return e;
}

TEST(JournalSharedFolder, RootNeverFollowsALinkPlantedInTheRace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the race is another user's against root";
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("Dunmeral");
    const std::string secret = dir.file("private");
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    // Another program's database, and a name where none is yet.
    const std::string other = secret + "/other.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE accounts(name); INSERT INTO accounts VALUES('root');", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string otherBytes = ReadAll(other);
    const std::string fresh = secret + "/fresh.db";

    struct Race {
        const char* name;
        std::vector<std::string> links;
        std::string target;
        bool journalThere;  // a sound journal of root's in the folder already
    };
    const Race races[] = {
        {"the journal, to a new file", {"journal.sqlite"}, fresh, false},
        {"the journal, to another program's database", {"journal.sqlite"}, other, false},
        {"its side files", {"journal.sqlite-wal", "journal.sqlite-shm", "journal.sqlite-journal"}, other, true},
    };
    for (const Race& race : races) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(race.name) + ", round " + std::to_string(round));
            std::filesystem::remove_all(shared);
            ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
            const std::string path = shared + "/journal.sqlite";
            if (race.journalThere) {
                journal::JournalStore store(path);
                ASSERT_TRUE(store.Open()) << store.lastError;
                journal::JournalEvent e = Event();
                ASSERT_TRUE(store.Add(e)) << store.lastError;
            }
            // Shared as the package makes it: every member writes, none
            // removes another's files.
            ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
            Planter planter(shared, race.links, race.target);
            ASSERT_TRUE(planter.Ready());
            // Root saves its settings, and opens the journal a moment later.
            FILE* ini = std::fopen((shared + "/Dunmeral.ini").c_str(), "w");
            ASSERT_NE(ini, nullptr);
            std::fputs("[SETUP]\n", ini);
            std::fclose(ini);
            usleep(20000);
            EXPECT_EQ(planter.Wait(), 0) << "the links were not planted in time";

            journal::JournalStore store(path);
            journal::JournalEvent e = Event();
            const bool stored = store.Open() && store.Add(e);
            EXPECT_FALSE(stored) << "a journal through a link";
            EXPECT_NE(store.lastError.find("нет доступа"), std::string::npos) << store.lastError;
            store.Close();
            EXPECT_FALSE(std::filesystem::exists(fresh)) << "root created a file through the link";
            EXPECT_TRUE(ReadAll(other) == otherBytes) << "root changed another program's database";
            for (const std::string& link : race.links)
                EXPECT_TRUE(std::filesystem::is_symlink(shared + "/" + link)) << link << " taken for damaged";
        }
    }
}

TEST(JournalSharedFolder, ASharedJournalIsWritableByTheGroup) {
    testsupport::TempDir dir;
    const std::string shared = dir.file("Dunmeral");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    const mode_t old = umask(022);
    journal::JournalStore store(shared + "/journal.sqlite");
    const bool opened = store.Open();
    journal::JournalEvent e = Event();
    const bool added = opened && store.Add(e);
    umask(old);
    ASSERT_TRUE(added) << store.lastError;
    for (const char* name : {"journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm"}) {
        struct stat st {};
        ASSERT_EQ(stat((shared + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0664u) << name;
    }
}

#else

TEST(JournalSharedFolder, RootNeverFollowsALinkPlantedInTheRace) {
    GTEST_SKIP() << "symbolic links planted with inotify by another user: a Linux attack";
}

#endif

}  // namespace
