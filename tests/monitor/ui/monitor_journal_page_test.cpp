// The monitor's journal page against a real journal: the filter offers the
// monitor's own kinds and a range of days, the export is what
// `brenvoltctl journal --csv` writes (oldest first, the event in Russian),
// says in the status bar where it went, and its dialog opens in the
// documents folder or the folder of the last export. The window records its
// own start and end, and the time between two runs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>

#include <cstdio>
#include <string>
#include <vector>

#include "journal/journal_recorder.h"
#include "journal/journal_store.h"
#include "monitor/ui/journal_page.h"
#include "support/modal_driver.h"
#include "support/monitor_window_harness.h"
#include "support/program_run.h"

namespace {

class MonitorJournalPage : public testsupport::MonitorWindowTest {
protected:
    std::vector<journal::JournalEvent> Journal() {
        journal::JournalStore reader(DataFolder() + "journal.sqlite");
        std::vector<journal::JournalEvent> events;
        if (reader.OpenExisting()) reader.Read({}, events);
        std::reverse(events.begin(), events.end());  // oldest first
        return events;
    }
    bool UntilJournalHas(const char* kind) {
        return Until([&] {
            for (const auto& e : Journal())
                if (e.kind == kind) return true;
            return false;
        });
    }
    // Three events of other days, as an earlier run left them.
    void AddDays() {
        journal::JournalStore store(DataFolder() + "journal.sqlite");
        ASSERT_TRUE(store.Open()) << store.lastError;
        for (const char* day : {"2026-11-01", "2026-11-15", "2026-11-30"}) {
            journal::JournalEvent e;
            e.time = {1796000000, std::string(day) + " 12:00:00"};
            e.serial = 21050042;
            e.address = 1;
            e.kind = "leak-begin";
            e.text = std::string("Протечка: датчик 1 ") + day;
            ASSERT_TRUE(store.Add(e)) << store.lastError;
        }
    }
    // The window connected, its journal begun, and the earlier days in it.
    void OpenWithDays() {
        OpenConnected();
        ASSERT_TRUE(UntilJournalHas("connected"));
        AddDays();
        window->JournalPage()->Refresh();
    }
    std::string CtlCsv() {
        const testsupport::ProgramRun run =
            testsupport::RunProgramTo(testsupport::ExecutableName(BRENVOLT_BINARY_DIR "/tools/brenvoltctl"),
                                      {"journal", "--csv", "--data-dir", DataFolder()});
        return run.out + run.err;
    }
};

TEST_F(MonitorJournalPage, TheFilterOffersTheMonitorsKindsAndARangeOfDays) {
    ASSERT_NO_FATAL_FAILURE(OpenWithDays());
    monitor::EventJournalPage* page = window->JournalPage();
    // The filter's row fits the window as it is: showing the page never
    // widens it.
    const int width = window->width();
    window->Widget<QTabWidget>("PageControl1")->setCurrentWidget(page);
    Pump(100);
    EXPECT_EQ(window->width(), width);

    const QStringList kinds = page->KindsOffered();
    for (const char* updaterOnly : {"update", "app-start", "checksum"})
        EXPECT_FALSE(kinds.contains(QString::fromLatin1(updaterOnly))) << updaterOnly;
    for (const char* own : {"leak-begin", "valve", "command", "settings", "program-start", "gap"})
        EXPECT_TRUE(kinds.contains(QString::fromLatin1(own))) << own;

    const auto texts = [&] {
        QStringList rows;
        for (int i = 0; i < page->RowCount(); ++i) rows << page->Row(i).value(3);
        return rows;
    };
    page->SelectKind(QStringLiteral("leak-begin"));
    page->SetDays(QDate(2026, 11, 10), QDate(2026, 11, 30));
    EXPECT_EQ(texts(), QStringList({QStringLiteral("Протечка: датчик 1 2026-11-30"),
                                    QStringLiteral("Протечка: датчик 1 2026-11-15")}));
    page->SetDays(QDate(), QDate(2026, 11, 15));
    EXPECT_EQ(texts(), QStringList({QStringLiteral("Протечка: датчик 1 2026-11-15"),
                                    QStringLiteral("Протечка: датчик 1 2026-11-01")}));
    EXPECT_EQ(page->FromDay(), QDate());
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("DateJournalFrom"))->isEnabled()) << "an open end";
    // The user unticks "по": that end is open again.
    page->findChild<QCheckBox*>(QStringLiteral("CheckJournalTo"))->click();
    EXPECT_EQ(page->ToDay(), QDate());
    EXPECT_EQ(page->RowCount(), 3);
}

TEST_F(MonitorJournalPage, TheExportIsWhatBrenvoltctlWritesAndTheStatusBarSaysWhere) {
#ifdef _WIN32
    GTEST_SKIP() << "brenvoltctl's export of the same journal has not been compared under Wine yet";
#endif
    ASSERT_NO_FATAL_FAILURE(OpenWithDays());
    monitor::EventJournalPage* page = window->JournalPage();

    const std::string file = dir.file("export.csv");
    ASSERT_TRUE(page->ExportTo(QString::fromStdString(file)));
    const std::string csv = dir.read("export.csv");
    EXPECT_EQ(csv, CtlCsv()) << "the same rows in the same order";
    EXPECT_NE(csv.find(";21050042;1;Связь установлена;Контроллер подключён;;connected\r\n"), std::string::npos)
        << csv;
    const std::size_t first = csv.find("Программа запущена");
    EXPECT_NE(first, std::string::npos) << csv;
    EXPECT_LT(first, csv.find("Протечка: датчик 1 2026-11-01")) << "oldest first";
    const int rows = static_cast<int>(std::count(csv.begin(), csv.end(), '\n')) - 1;
    EXPECT_EQ(window->StatusPanelText(2),
              QStringLiteral("Журнал сохранён: %1, событий: %2").arg(QDir::toNativeSeparators(QString::fromStdString(file))).arg(rows));
}

TEST_F(MonitorJournalPage, TheDialogOpensInTheDocumentsFolderThenInTheLastExportsFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "the documents folder is the system's known folder there, not the one XDG's user-dirs.dirs names";
#endif
    const QByteArray home = QByteArray::fromStdString(dir.file("home"));
    const QByteArray config = QByteArray::fromStdString(dir.file("home/.config"));
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);
    QDir().mkpath(QString::fromUtf8(config));
    OpenConnected();
    monitor::EventJournalPage* page = window->JournalPage();

    // Where the dialog opens; the file `name` saved there (none: cancelled).
    const auto exportOnce = [&](const QString& name) {
        QString folder;
        testsupport::ModalDriver driver([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) return void(w->close());
            folder = dialog->directory().absolutePath();
            if (name.isEmpty()) return dialog->reject();
            dialog->selectFile(name);
            static_cast<QDialog*>(dialog)->accept();
        });
        page->ButtonExportClick();
        EXPECT_TRUE(driver.acted());
        return folder;
    };

    // No documents folder yet: home, never the working folder.
    EXPECT_EQ(exportOnce(QString()), QString::fromUtf8(home));
    // The desktop's documents folder (a Russian desktop names it so).
    const QString documents = QString::fromUtf8(home) + QStringLiteral("/Документы");
    QDir().mkpath(documents);
    std::FILE* dirs = std::fopen((config + "/user-dirs.dirs").constData(), "w");
    ASSERT_NE(dirs, nullptr);
    std::fputs("XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n", dirs);
    std::fclose(dirs);
    const QString saved = QString::fromStdString(dir.file("b.csv"));
    EXPECT_EQ(exportOnce(saved), documents);
    EXPECT_TRUE(QFileInfo::exists(saved));
    // Then the folder of the last export.
    EXPECT_EQ(exportOnce(QString()), QString::fromStdString(dir.path()));

    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

// The journal says when the window ran: its start and close, and the time
// between two runs as "Нет данных с ... по ...".
TEST_F(MonitorJournalPage, TheWindowsRunsAndTheTimeBetweenThem) {
    OpenConnected();
    ASSERT_TRUE(UntilJournalHas("connected"));
    window->close();
    ASSERT_TRUE(UntilJournalHas("program-end"));
    window.reset();
    Pump(1100);  // a gap of a whole second at least: times go by seconds
    Open();
    ASSERT_TRUE(UntilJournalHas("gap"));
    std::vector<std::string> kinds;
    std::string gap;
    for (const auto& e : Journal()) {
        kinds.push_back(e.kind);
        if (e.kind == "gap") gap = e.text;
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"program-start", "connected", "program-end", "gap", "program-start"}));
    EXPECT_EQ(gap.rfind("Нет данных с ", 0), 0u) << gap;
    EXPECT_NE(gap.find(" по "), std::string::npos) << gap;
}

}  // namespace
