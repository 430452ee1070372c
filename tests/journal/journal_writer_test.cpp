// The journal's writer while another connection holds the journal: the
// recorder's calls return at once, the events wait in order (in the side file
// once too many wait, or when the program ends), and are all stored, oldest
// first, once the journal is free: in this run or the next.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal_recorder.h"
#include "platform/tick.h"
#include "support/temp_dir.h"

namespace {

using journal::JournalRecorder;
using journal::JournalWriter;

// Another connection in an exclusive transaction until Release.
class Holder {
public:
    explicit Holder(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Holder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

std::vector<std::string> Texts(const std::string& path) {
    journal::JournalStore reader(path);
    std::vector<journal::JournalEvent> events;
    if (reader.OpenExisting()) reader.Read({}, events);
    std::vector<std::string> texts;
    for (auto e = events.rbegin(); e != events.rend(); ++e) texts.push_back(e->text);
    return texts;
}

std::vector<std::string> Numbered(int from, int to) {
    std::vector<std::string> texts;
    for (int i = from; i < to; ++i) texts.push_back("e" + std::to_string(i));
    return texts;
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A journal there already, for the other connection to hold.
        JournalRecorder first(dir.path());
        first.Start();
        std::string reason;
        ASSERT_TRUE(first.Flush(10000, reason)) << reason;
    }
    std::string Path() const { return dir.file("journal.sqlite"); }
    std::string Spill() const { return Path() + journal::kSpillSuffix; }

    testsupport::TempDir dir;
    std::vector<std::string> notices;
};

TEST_F(WriterTest, AHeldJournalKeepsEveryEventInOrderUntilItIsFree) {
    JournalRecorder recorder(dir.path(), [&](const std::string& t) { notices.push_back(t); });
    recorder.Start();
    Holder holder(Path());
    ASSERT_TRUE(holder.Held());

    // More than wait in memory: the calls return at once all the same.
    const int count = static_cast<int>(JournalWriter::kMaxWaiting) * 2 + 10;
    const std::uint32_t start = platform::TickCount();
    for (int i = 0; i < count; ++i) recorder.Record("command", "e" + std::to_string(i));
    EXPECT_LT(platform::TicksSince(start), 1000u) << "a call waited on the journal";
    std::string reason;
    EXPECT_FALSE(recorder.Flush(2000, reason));
    EXPECT_NE(reason.find("занят другой программой"), std::string::npos) << reason;
    EXPECT_TRUE(std::filesystem::exists(Spill())) << "too many waited in memory";
    EXPECT_EQ(notices, std::vector<std::string>{journal::kJournalHeldText}) << "said once";

    holder.Release();
    ASSERT_TRUE(recorder.Flush(10000, reason)) << reason;
    EXPECT_EQ(Texts(Path()), Numbered(0, count));
    EXPECT_FALSE(std::filesystem::exists(Spill()));
    EXPECT_EQ(notices.back(), journal::kJournalFreedText);
}

TEST_F(WriterTest, EventsStillWaitingAtTheEndAreStoredByTheNextRun) {
    {
        Holder holder(Path());
        ASSERT_TRUE(holder.Held());
        JournalRecorder recorder(dir.path());
        recorder.Start();
        for (int i = 0; i < 5; ++i) recorder.Record("command", "e" + std::to_string(i));
        std::string reason;
        EXPECT_FALSE(recorder.Flush(1000, reason));
    }
    EXPECT_TRUE(std::filesystem::exists(Spill())) << "the program ended while the journal was held";
    EXPECT_EQ(Texts(Path()), std::vector<std::string>{});

    // A line cut short by a crash while it was appended is left out.
    {
        FILE* f = std::fopen(Spill().c_str(), "ab");
        std::fputs("1796000000\t2026-11-29 10:13:20\tcommand\tcut", f);
        std::fclose(f);
    }
    JournalRecorder next(dir.path());
    next.Start();
    next.Record("command", "e5");
    std::string reason;
    ASSERT_TRUE(next.Flush(10000, reason)) << reason;
    EXPECT_EQ(Texts(Path()), Numbered(0, 6));
    EXPECT_FALSE(std::filesystem::exists(Spill()));
}

TEST(JournalSpill, ALineKeepsEveryField) {
    journal::JournalEvent e;
    e.time = journal::TimeAt(1796000000);
    e.serial = 21050042;
    e.address = 247;
    e.kind = "settings";
    e.text = "Настройка\t\"x\"\\n\nдалее\r";
    e.detail = "";
    const std::string line = journal::SpillLine(e);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    journal::JournalEvent back;
    ASSERT_TRUE(journal::ParseSpillLine(line.substr(0, line.size() - 1), back));
    EXPECT_EQ(back, e);
    EXPECT_FALSE(journal::ParseSpillLine("12\tx\tkind\ttext", back));
}

}  // namespace
