// The journal's store on real SQLite files in a private folder: reading back
// with filters, the bounds, and damaged files set aside.
#include "journal/journal_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "journal/journal_csv.h"
#include "support/temp_dir.h"

namespace {

using journal::JournalEvent;
using journal::JournalFilter;
using journal::JournalStore;

// Every event here gets serial 123456 and address 7, so tests compare whole events and change only
// what a case needs; kind and text are what the filters and Texts look at.
JournalEvent Event(std::int64_t unix, const std::string& kind, const std::string& text = "текст") {
    JournalEvent e;
    e.time = journal::TimeAt(unix);
    e.serial = 123456;
    e.address = 7;
    e.kind = kind;
    e.text = text;
    return e;
}

// Texts stay in the order Read gave them, newest first, so expectations list them that way.
std::vector<std::string> Texts(const std::vector<JournalEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& e : events) texts.push_back(e.text);
    return texts;
}

// The files in the folder whose names start with `prefix`.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind with start position 0 can only match at the very beginning, so this is a
        // starts-with test.
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    // Sorted because directory_iterator gives no fixed order, which keeps comparisons with
    // expected vectors stable.
    std::sort(names.begin(), names.end());
    return names;
}

// The bounds and clock shifts below are all built from this count of seconds in a day.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1796000000;  // December 2026

TEST(JournalStore, KeepsEveryFieldAndReadsNewestFirstWithFilters) {
    testsupport::TempDir dir;
    JournalStore store(dir.file("journal.sqlite"));
    ASSERT_TRUE(store.Open()) << store.lastError;
    // A freshly created journal carries no notice; only a damaged file set aside fills it, as
    // SetsADamagedFileAsideAndStartsAfresh shows.
    EXPECT_EQ(store.TakeNotice(), "");

    JournalEvent first = Event(kNow - 2 * kDay, "leak-begin", "Протечка: датчик 1");
    first.detail = "Срабатывание; (затопление)";
    JournalEvent unknownController = Event(kNow - kDay, "connected", "Контроллер подключён");
    // Zero serial and address must come back as zero; the CSV test shows serial 0 written as an
    // empty field.
    unknownController.serial = 0;
    unknownController.address = 0;
    JournalEvent last = Event(kNow, "leak-end", "Протечка устранена: датчик 1");
    // Add fills in each event's id through the reference, so ids must rise in the order of adding,
    // checked next.
    for (JournalEvent* e : {&first, &unknownController, &last}) ASSERT_TRUE(store.Add(*e)) << store.lastError;
    EXPECT_LT(first.id, unknownController.id);
    EXPECT_LT(unknownController.id, last.id);

    std::vector<JournalEvent> events;
    // An empty filter returns every row, newest first.
    ASSERT_TRUE(store.Read({}, events));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], last);
    EXPECT_EQ(events[1], unknownController);
    EXPECT_EQ(events[2], first);

    // A reopened journal holds the same.
    store.Close();
    // A second store on the same file, opened with OpenExisting, which creates nothing when the
    // file is absent.
    JournalStore again(dir.file("journal.sqlite"));
    ASSERT_TRUE(again.OpenExisting()) << again.lastError;

    struct FilterCase {
        JournalFilter filter;
        std::vector<std::string> texts;
    };
    // substr(0, 10) keeps the leading YYYY-MM-DD of the local time, the form the since and until
    // filters take.
    const std::string yesterday = journal::TimeAt(kNow - kDay).local.substr(0, 10);
    // Fields are since, kind, limit, until. Since yesterday keeps yesterday's and today's events;
    // yesterday with leak-begin is empty because first is two days old; limit 2 keeps the newest
    // two; until yesterday keeps the two older ones.
    const FilterCase cases[] = {
        {{yesterday, "", 0, ""}, {last.text, unknownController.text}},
        {{"", "leak-begin", 0, ""}, {first.text}},
        {{"", "leak-", 0, ""}, {}},  // a kind is matched whole
        {{yesterday, "leak-begin", 0, ""}, {}},
        {{"", "", 2, ""}, {last.text, unknownController.text}},
        {{"2100-01-01", "", 0, ""}, {}},
        // A range of days, both ends included.
        {{"", "", 0, yesterday}, {unknownController.text, first.text}},
        {{yesterday, "", 0, yesterday}, {unknownController.text}},
        {{"", "", 0, "2000-01-01"}, {}},
    };
    for (const FilterCase& c : cases) {
        ASSERT_TRUE(again.Read(c.filter, events));
        EXPECT_EQ(Texts(events), c.texts) << c.filter.since << " " << c.filter.kind << " " << c.filter.limit << " " << c.filter.until;
    }
}

TEST(JournalStore, DropsTheOldestBeyondItsCountAndAge) {
    testsupport::TempDir dir;
    std::int64_t now = kNow - 10 * kDay;
    // Bounds of 5 rows and 30 days, measured by the injected clock, which reads `now` as the test
    // moves it by hand.
    JournalStore store(dir.file("journal.sqlite"), {5, 30 * kDay}, [&] { return now; });
    ASSERT_TRUE(store.Open());
    for (int i = 0; i < 8; ++i, ++now) {
        JournalEvent e = Event(now, "command", "e" + std::to_string(i));
        ASSERT_TRUE(store.Add(e));
    }
    std::vector<JournalEvent> events;
    ASSERT_TRUE(store.Read({}, events));
    // Eight added, five kept: the count bound dropped e0 to e2.
    EXPECT_EQ(Texts(events), (std::vector<std::string>{"e7", "e6", "e5", "e4", "e3"}));

    // 30 days after the first of them, all but the newest are too old. The
    // clock is believed from its second reading after the jump on, and each
    // trim takes one row of so few.
    now = kNow + 20 * kDay + 5;
    // The expectation traces as: late's Add drops only e3, to the count bound, as the jumped clock
    // is not yet believed; later's and latest's each drop one too-old row, e4 then e5, so e6
    // survives though 30 days and 1 second old.
    for (const char* text : {"late", "later", "latest"}) {
        JournalEvent e = Event(now++, "command", text);
        ASSERT_TRUE(store.Add(e));
    }
    ASSERT_TRUE(store.Read({}, events));
    EXPECT_EQ(Texts(events), (std::vector<std::string>{"latest", "later", "late", "e7", "e6"}));
    // Traced: the first two "then" each drop one too-old row (e6, then e7); the third finds none
    // too old and drops late to the count bound, leaving six minus one.
    for (int i = 0; i < 3; ++i) {
        JournalEvent e = Event(now++, "command", "then");
        ASSERT_TRUE(store.Add(e));
    }
    ASSERT_TRUE(store.Read({}, events));
    EXPECT_EQ(Texts(events), (std::vector<std::string>{"then", "then", "then", "latest", "later"}));
}

TEST(JournalStore, HoldsAHundredThousandEventsAndAYearByDefaultAndTrimsAShareAtATime) {
    testsupport::TempDir dir;
    const std::string path = dir.file("journal.sqlite");
    // now is one minute after the last of the 100,000 filled rows, which run from kNow - 366 days
    // in steps of 60 seconds.
    std::int64_t now = kNow - 366 * kDay + 100000 * 60;
    {
        // Default bounds; this first Open only creates the schema the raw INSERT below writes
        // into.
        JournalStore store(path, {}, [&] { return now; });
        ASSERT_TRUE(store.Open());
    }
    // 100,000 events, one a minute, the first of them a year and a day old
    // (rows of an earlier version, which age by their own time).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The recursive CTE counts i from 0 to 99999, giving rows old 0 to old 99999 a minute apart,
    // inserted with SQLite directly so they bypass Add and its trimming.
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO events(unix, time, kind, text) SELECT " +
        std::to_string(kNow - 366 * kDay) + " + i * 60, 'x', 'command', 'old ' || i FROM n";
    ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    JournalStore store(path, {}, [&] { return now; });
    ASSERT_TRUE(store.Open());
    // One more, a minute after the last: the count bound removes the first.
    JournalEvent e = Event(now, "command", "new");
    ASSERT_TRUE(store.Add(e));
    std::vector<JournalEvent> events;
    ASSERT_TRUE(store.Read({}, events));
    // 100,001 rows exceed the count by one, so only old 0 goes; back() is the oldest left.
    ASSERT_EQ(events.size(), 100000u);
    EXPECT_EQ(events.back().text, "old 1");
    // A year after "old 2001" (two readings, so the clock is believed): 2000
    // rows are due, and one trim takes a hundredth of the rows at most.
    for (int i = 0; i < 2; ++i) {
        // Each pass stamps one second past a year after old 2001. Over the two Adds 1001 rows go:
        // old 1 to the count bound, then 1000, a hundredth of the roughly 100,000 rows, once the
        // clock is believed.
        now = kNow - 366 * kDay + 2001 * 60 + 365 * kDay + 1 + i;
        JournalEvent later = Event(now, "command", "later");
        ASSERT_TRUE(store.Add(later));
    }
    ASSERT_TRUE(store.Read({}, events));
    EXPECT_EQ(events.back().text, "old 1002");
    JournalEvent last = Event(++now, "command", "last");
    ASSERT_TRUE(store.Add(last));
    ASSERT_TRUE(store.Read({}, events));
    // The next trim takes 990 rows, a hundredth of the 99,002 then held, so the oldest moves from
    // old 1002 to old 1992.
    EXPECT_EQ(events.back().text, "old 1992");
}

// A journal of a year's events, one every six hours up to `now`.
void FillYear(JournalStore& store, std::int64_t& now) {
    std::vector<JournalEvent> year;
    // From 360 days back up to now, every six hours inclusive: 360 * 4 + 1 = 1441 events, all
    // within a year, stored in one AddAll.
    for (std::int64_t t = now - 360 * kDay; t <= now; t += kDay / 4) year.push_back(Event(t, "command", "sane"));
    ASSERT_TRUE(store.AddAll(year)) << store.lastError;
}

std::size_t CountText(const std::vector<JournalEvent>& events, const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const JournalEvent& e) { return e.text == text; }));
}

TEST(JournalStore, AWrongClockNeverLosesTheLastYear) {
    struct WrongClock {
        const char* name;
        std::int64_t eventShift;  // how far the events' own stamps are off
        std::int64_t clockShift;  // how far the clock is off while they are stored
        int events;
    };
    const WrongClock cases[] = {
        {"one event 400 days ahead", 400 * kDay, 0, 1},
        {"one event 400 days ahead by the clock too", 400 * kDay, 400 * kDay, 1},
        {"a run with the clock years back", -3 * 365 * kDay, -3 * 365 * kDay, 50},
    };
    for (const WrongClock& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::int64_t now = kNow;
        // The store reads its time from `now`, which each case sets per Add to play a wrong clock
        // and then a right one.
        JournalStore store(dir.file("journal.sqlite"), {}, [&] { return now; });
        ASSERT_TRUE(store.Open());
        FillYear(store, now);
        std::vector<JournalEvent> events;
        ASSERT_TRUE(store.Read({}, events));
        const std::size_t sane = events.size();

        for (int i = 0; i < c.events; ++i) {
            // Whichever reading is off, the sane year must stay: with the clock three years back,
            // the wrong rows look far older than the sane ones, and with a stamp 400 days ahead,
            // the sane rows look over a year old beside it.
            now = kNow + 60 + i + c.clockShift;
            JournalEvent wrong = Event(kNow + 60 + i + c.eventShift, "command", "wrong");
            ASSERT_TRUE(store.Add(wrong));
        }
        // The clock right again, for a while.
        for (int i = 0; i < 20; ++i) {
            // A day after kNow, 20 events an hour apart, each stamped by the right clock.
            now = kNow + kDay + i * 3600;
            JournalEvent right = Event(now, "command", "right");
            ASSERT_TRUE(store.Add(right));
        }
        ASSERT_TRUE(store.Read({}, events));
        // Every sane, wrong and right event is still there: the wrong clock caused no trim.
        EXPECT_EQ(CountText(events, "sane"), sane);
        EXPECT_EQ(CountText(events, "wrong"), static_cast<std::size_t>(c.events));
        EXPECT_EQ(CountText(events, "right"), 20u);
        // Kept, and known for what it is.
        for (const JournalEvent& e : events)
            EXPECT_EQ(journal::StampedInFuture(e, now), e.text == "wrong" && c.eventShift > 0) << e.time.local;
    }
}

// A file written by `make` in the folder takes the journal's place.
struct DamageCase {
    const char* name;
    // make puts the damaged thing at the path the store will open.
    std::function<void(const std::string& path)> make;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string ReadBytes(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // Empty when the file cannot be opened, which is also what the set-aside comparison treats as
    // nothing to compare.
    if (!f) return bytes;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// A sound journal of many events, then cut to its first `keep` bytes.
void TruncatedJournal(const std::string& path, std::size_t keep) {
    {
        // Open creates the schema; a raw connection then adds 5001 rows (i from 0 to 5000) of 80
        // hex characters and checkpoints with TRUNCATE so every page sits in the main file before
        // it is cut.
        JournalStore store(path);
        ASSERT_TRUE(store.Open());
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                     "INSERT INTO events(unix, time, kind, text) SELECT i, 'x', 'command', hex(randomblob(40)) FROM n;"
                     "PRAGMA wal_checkpoint(TRUNCATE);",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // 40 pages plus 100 bytes ends in the middle of a page; 60 bytes is less than SQLite's
    // 100-byte header.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(keep)), 0);
}

TEST(JournalStore, SetsADamagedFileAsideAndStartsAfresh) {
    const DamageCase cases[] = {
        {"garbage", [](const std::string& p) { WriteBytes(p, std::string(5000, '\x5A') + "no database"); }},
        {"truncated", [](const std::string& p) { TruncatedJournal(p, 40 * 4096 + 100); }},
        {"header only", [](const std::string& p) { TruncatedJournal(p, 60); }},
        {"another program's table",
         [](const std::string& p) {
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             // A readable database whose events table has other columns than the journal's.
             sqlite3_exec(db, "CREATE TABLE events(a, b); INSERT INTO events VALUES(1, 2);", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("journal.sqlite");
        c.make(path);
        const std::string before = std::filesystem::is_regular_file(path) ? ReadBytes(path) : "";

        JournalStore store(path);
        ASSERT_TRUE(store.Open()) << store.lastError;
        const std::string notice = store.TakeNotice();
        EXPECT_NE(notice.find("Журнал событий повреждён"), std::string::npos) << notice;
        const auto aside = FilesStartingWith(dir.path(), "journal.sqlite.bad-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(notice.find(aside[0]), std::string::npos) << notice;
        // The stamp makes the name 34 characters: 19 for journal.sqlite.bad- and 15 for
        // YYYYMMDD-HHMMSS.
        EXPECT_EQ(aside[0].size(), std::string("journal.sqlite.bad-YYYYMMDD-HHMMSS").size()) << aside[0];
        // The damaged file is kept as it was, for a look.
        if (!before.empty()) {
            EXPECT_TRUE(ReadBytes(dir.file(aside[0])) == before);
        }

        JournalEvent e = Event(kNow, "app-start");
        ASSERT_TRUE(store.Add(e)) << store.lastError;
        std::vector<JournalEvent> events;
        ASSERT_TRUE(store.Read({}, events));
        EXPECT_EQ(events.size(), 1u);
        // Set aside once: opening the fresh one again finds nothing wrong.
        store.Close();
        ASSERT_TRUE(store.Open());
        EXPECT_EQ(store.TakeNotice(), "");
    }
}

TEST(JournalStore, ANewFolderOrAMissingJournalIsNoDamage) {
    testsupport::TempDir dir;
    // The folder is missing, so Open fails with an error but no notice: nothing was damaged or set
    // aside.
    JournalStore inMissingFolder(dir.file("none/journal.sqlite"));
    EXPECT_FALSE(inMissingFolder.Open());
    EXPECT_FALSE(inMissingFolder.lastError.empty());
    EXPECT_EQ(inMissingFolder.TakeNotice(), "");

    JournalStore reader(dir.file("journal.sqlite"));
    // OpenExisting fails on a missing file and, as checked next, creates neither the journal nor
    // any side file.
    EXPECT_FALSE(reader.OpenExisting());
    EXPECT_FALSE(dir.exists("journal.sqlite"));  // a reader creates nothing
    EXPECT_TRUE(FilesStartingWith(dir.path(), "journal").empty());
}

TEST(JournalStore, AJournalLockedByAnotherProgramIsNotTakenForDamaged) {
    testsupport::TempDir dir;
    const std::string path = dir.file("journal.sqlite");
    {
        JournalStore store(path);
        ASSERT_TRUE(store.Open());
        JournalEvent e = Event(kNow, "command");
        ASSERT_TRUE(store.Add(e));
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // Exclusive locking mode with BEGIN EXCLUSIVE and a write (DELETE ... WHERE 0 removes nothing)
    // makes this connection hold the file lock until COMMIT.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM events WHERE 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    JournalStore store(path);
    EXPECT_FALSE(store.Open());  // after waiting its while for the lock
    // The error names the lock: no notice and no .bad file, since a held journal is not damaged.
    EXPECT_NE(store.lastError.find("locked"), std::string::npos) << store.lastError;
    EXPECT_EQ(store.TakeNotice(), "");
    EXPECT_EQ(FilesStartingWith(dir.path(), "journal.sqlite.bad"), std::vector<std::string>{});
    // Committing and closing frees the lock; the same store then opens and finds the one event
    // from before.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(store.Open()) << store.lastError;
    std::vector<JournalEvent> events;
    ASSERT_TRUE(store.Read({}, events));
    EXPECT_EQ(events.size(), 1u);
}

TEST(JournalStore, AReaderNeverSetsADamagedJournalAside) {
    testsupport::TempDir dir;
    // 3000 bytes with no SQLite header: the reader fails, and the file stays alone under its own
    // name.
    dir.write("journal.sqlite", std::string(3000, 'x'));
    JournalStore reader(dir.file("journal.sqlite"));
    EXPECT_FALSE(reader.OpenExisting());
    EXPECT_NE(reader.lastError, "");
    EXPECT_EQ(FilesStartingWith(dir.path(), "journal"), std::vector<std::string>{"journal.sqlite"});
}

// The event in Russian as the page says it; the kind's code stays, last.
TEST(JournalCsv, SemicolonsQuotesAndLineBreaksAreQuoted) {
    // Expected: a UTF-8 byte order mark, a header, CRLF line ends, the kind shown as a Russian
    // category with its code last, serial 0 as an empty field; fields holding ; " or a line break
    // are quoted with inner quotes doubled, while 3,150 has no semicolon and stays bare.
    JournalEvent plain = Event(kNow, "valve", "Клапан 1: Закрыт за 3,150 с");
    JournalEvent awkward = Event(kNow, "settings", "Настройка \"Адрес MODBUS\": 1 → 2; выполнено");
    awkward.detail = "строка 1\nстрока 2";
    awkward.serial = 0;
    const std::string csv = journal::JournalCsv({plain, awkward});
    const std::string time = journal::TimeAt(kNow).local;
    EXPECT_EQ(csv,
              "\xEF\xBB\xBF"
              "Время;Серийный номер;Адрес;Событие;Описание;Подробности;Код события\r\n" +
                  time + ";123456;7;Клапаны;Клапан 1: Закрыт за 3,150 с;;valve\r\n" + time +
                  ";;7;Настройки;\"Настройка \"\"Адрес MODBUS\"\": 1 → 2; выполнено\";\"строка 1\nстрока 2\";settings\r\n");
}

TEST(JournalCsv, AFieldASpreadsheetWouldTakeForAFormulaIsText) {
    // A leading =, +, -, @ or tab gets an apostrophe in front; with \r the field is also quoted,
    // as is the last with its ; and doubled quotes; = not in first place and the empty field stay
    // as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"=1+1", "'=1+1"},      {"+7 (495)", "'+7 (495)"}, {"-5", "'-5"},         {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},        {"\r=1", "\"'\r=1\""},    {"a=1", "a=1"},        {"", ""},
        {"=\"a;b\"", "\"'=\"\"a;b\"\"\""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(journal::CsvField(text), field) << text;
}

}  // namespace
