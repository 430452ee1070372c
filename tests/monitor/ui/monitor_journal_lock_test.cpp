// The monitor's window and its journal: while another program holds it (a
// real sqlite3 process in an exclusive transaction for a minute) the leak
// alarm comes as fast as ever, the status bar and the debug window say once
// that the journal is held, and once it is free every event is in the
// journal, in order. The page's export is saved like every other file.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdio>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "journal/journal_recorder.h"
#include "journal/journal_store.h"
#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/journal_page.h"
// Before the child helpers: on Windows they bring <windows.h>, whose PURGE_*
// and SETRTS macros would clash with the COM port's own constants.
#include "transport/com_port.h"
#include "support/line_client.h"
#include "support/monitor_window_harness.h"

namespace {

#ifdef _WIN32

TEST(MonitorJournalLock, PosixOnly) {
    GTEST_SKIP() << "the lock is taken by Debian's sqlite3 program, and the export's refusal is shown on a FIFO";
}

#else

constexpr const char* kSqlite = "/usr/bin/sqlite3";

// sqlite3 with a transaction open on the journal until Release.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        running_ = sqlite_.Spawn(kSqlite, {path}) && sqlite_.WriteIn(".timeout 10000\nBEGIN EXCLUSIVE;\n");
    }
    ~LockHolder() { Release(); }
    void Release() {
        if (!running_) return;
        sqlite_.WriteIn("COMMIT;\n.quit\n");
        sqlite_.CloseIn();
        sqlite_.Wait(10000);
        running_ = false;
    }
    bool Running() const { return running_; }

private:
    simtest::Child sqlite_;
    bool running_ = false;
};

// True when a write to the journal is refused at once: the lock is held.
bool WriteRefused(const std::string& path) {
    sqlite3* db = nullptr;
    bool refused = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        refused = (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) & 0xFF) == SQLITE_BUSY;
    sqlite3_close(db);
    return refused;
}

class MonitorJournalLock : public testsupport::MonitorWindowTest {
protected:
    std::vector<journal::JournalEvent> Journal() {
        journal::JournalStore reader(window->Journal()->Path());
        std::vector<journal::JournalEvent> events;
        if (reader.OpenExisting()) reader.Read({}, events);
        std::reverse(events.begin(), events.end());  // oldest first
        return events;
    }
    bool UntilJournalHas(const char* kind, int count, int ms) {
        return Until(
            [&] {
                int n = 0;
                for (const auto& e : Journal()) n += e.kind == kind;
                return n >= count;
            },
            ms);
    }
};

TEST_F(MonitorJournalLock, AHeldJournalNeitherDelaysTheAlarmNorLosesItsEvents) {
    if (access(kSqlite, X_OK) != 0) GTEST_SKIP() << "no " << kSqlite;
    OpenConnected();
    const std::string path = window->Journal()->Path();
    ASSERT_TRUE(UntilJournalHas("connected", 1, kWaitMs));

    QElapsedTimer held;
    held.start();
    LockHolder holder(path);
    ASSERT_TRUE(holder.Running());
    ASSERT_TRUE(Until([&] { return WriteRefused(path); }, 10000)) << "sqlite3 did not take the lock";

    // Four sensors at once.
    QElapsedTimer tripped;
    tripped.start();
    for (int sensor = 1; sensor <= 4; ++sensor) ASSERT_TRUE(sim->TripSensor(sensor));
    ASSERT_TRUE(Until([&] {
        return !window->AlarmBanner()->isHidden() &&
               window->AlarmBanner()->Text() == QStringLiteral("Авария: протечка, датчик 1, 2, 3, 4");
    }));
    const qint64 bannerMs = tripped.elapsed();
    RecordProperty("banner_ms", static_cast<int>(bannerMs));
    EXPECT_LT(bannerMs, 1000) << "the banner waited on the journal";
    // The relay, and both valves closed, come while the journal is held.
    ASSERT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(0xFF, 0, 0); }));
    ASSERT_TRUE(Until([&] { return window->StatusPanelText(2) == QString::fromUtf8(journal::kJournalHeldText); }));
    for (int sensor = 1; sensor <= 4; ++sensor) ASSERT_TRUE(sim->ClearSensor(sensor));
    ASSERT_TRUE(UntilText("LabelSens4", QStringLiteral("Датчик 4: В норме")));

    // A minute held, the window answering all along.
    Pump(static_cast<int>(std::max<qint64>(0, 60000 - held.elapsed())));
    EXPECT_TRUE(WriteRefused(path)) << "the lock went before its time";
    EXPECT_EQ(Journal().back().kind, "connected") << "nothing could be written meanwhile";
    holder.Release();

    ASSERT_TRUE(UntilJournalHas("leak-end", 4, 15000));
    const auto events = Journal();
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != "valve") kinds.push_back(events[i].kind);
        if (i > 0) {
            EXPECT_LE(events[i - 1].time.unix, events[i].time.unix) << "out of order at " << i;
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"program-start", "connected", "leak-begin", "leak-begin", "leak-begin", "leak-begin",
                                               "relay-on", "leak-end", "leak-end", "leak-end", "leak-end"}));
    EXPECT_TRUE(Until([&] { return window->StatusPanelText(2) == QString::fromUtf8(journal::kJournalFreedText); }));
}

TEST_F(MonitorJournalLock, TheExportRefusesAFifoWithTheReasonAndKeepsFormulasText) {
    OpenConnected();
    window->Journal()->Record("command", "=HYPERLINK(\"http://example.invalid\")", "@SUM(1)");
    monitor::EventJournalPage* page = window->JournalPage();
    ASSERT_TRUE(Until([&] {
        page->Refresh();
        return page->RowCount() >= 2;
    }));
    const std::string fifo = dir.file("journal.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    {
        testsupport::ModalCloser boxes;
        EXPECT_FALSE(page->ExportTo(QString::fromStdString(fifo)));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Ошибка"));
        EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("Это не обычный файл (канал или устройство)")))
            << boxes.boxes[0].text.toStdString();
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "replaced by a regular file";

    const std::string file = dir.file("export.csv");
    ASSERT_TRUE(page->ExportTo(QString::fromStdString(file)));
    const std::string csv = dir.read("export.csv");
    EXPECT_NE(csv.find(";\"'=HYPERLINK(\"\"http://example.invalid\"\")\";'@SUM(1);command\r\n"), std::string::npos) << csv;
}

#endif

}  // namespace
