// The monitor window's line page on Qt's offscreen platform against the
// stand-in controller with addresses 1, 5 and 9: the rows and their colours,
// the alarm of another controller named in the banner and the journal, a
// double click that shows another controller, and the scan saved as Slaves.
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "journal/journal_recorder.h"
#include "journal/journal_store.h"
#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/line_page.h"
#include "support/monitor_window_harness.h"

namespace {

using Column = monitor::LinePage::Column;

class MonitorLinePage : public testsupport::MonitorWindowTest {
protected:
    void OpenLine(const std::string& slaves, int slave = 1) {
        StartLineOfThree();
        WriteSettings(TcpPort(sim->TcpPort()), slave);
        if (!slaves.empty()) {
            const std::string text = SettingsText() + "Slaves=" + slaves + "\r\n";
            dir.write("share/Brenvolt/Brenvolt.ini", text);
        }
        Open();
        ASSERT_TRUE(UntilSetupShown());
    }
    monitor::LinePage* Page() const { return window->LinePageWidget(); }
    QColor Ball(std::uint8_t address) const { return Page()->BallColour(address); }
    bool UntilBall(std::uint8_t address, monitor::RowLook look, int ms = kWaitMs) {
        return Until([&] { return Ball(address) == monitor::LinePage::LookColour(look); }, ms);
    }
    QString Cell(std::uint8_t address, Column column) const { return Page()->CellText(address, column); }
    // A controller's serial number and version come with its settings, which
    // the poll reads after its state: a row can turn green before they show.
    bool UntilCell(std::uint8_t address, Column column, const QString& text) {
        return Until([&] { return Cell(address, column) == text; });
    }
    QString BannerText() const { return window->AlarmBanner()->Text(); }
};

// The page's rows; a leak on 5 turns its row red and the banner names 5,
// while the other pages go on showing 1; a muted 9 goes amber alone; the
// journal has 5's leak under its address and serial number.
TEST_F(MonitorLinePage, RowsColoursAndTheAlarmOfEveryController) {
    OpenLine("1,5,9");
    auto* pages = window->Widget<QTabWidget>("PageControl1");
    EXPECT_EQ(pages->tabText(0), QStringLiteral(" Линия "));
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheetState")) << "the window opens as before";
    QTableWidget* table = Page()->Table();
    ASSERT_EQ(table->rowCount(), 3);
    for (const std::uint8_t a : {1, 5, 9}) ASSERT_TRUE(UntilBall(a, monitor::RowLook::kNormal)) << int(a);
    EXPECT_EQ(Cell(1, monitor::LinePage::kAddress), QStringLiteral("1"));
    EXPECT_TRUE(UntilCell(5, monitor::LinePage::kSerial, QStringLiteral("21050042"))) << Cell(5, monitor::LinePage::kSerial).toStdString();
    EXPECT_TRUE(UntilCell(9, monitor::LinePage::kSerial, QStringLiteral("21050043"))) << Cell(9, monitor::LinePage::kSerial).toStdString();
    EXPECT_FALSE(Cell(9, monitor::LinePage::kVersion).isEmpty());
    EXPECT_EQ(Cell(5, monitor::LinePage::kAlarm), QStringLiteral("Норма"));
    EXPECT_EQ(Cell(5, monitor::LinePage::kLastReply).size(), 8) << "HH:MM:SS";
    EXPECT_TRUE(table->item(0, monitor::LinePage::kAddress)->font().bold()) << "the controller shown";
    EXPECT_FALSE(table->item(1, monitor::LinePage::kAddress)->font().bold());

    sim->TripSensor(1, 1);
    ASSERT_TRUE(UntilBall(5, monitor::RowLook::kFlood, 3000));
    EXPECT_EQ(Cell(5, monitor::LinePage::kAlarm), QStringLiteral("Авария: протечка, датчик 1"));
    ASSERT_TRUE(Until([&] { return !window->AlarmBanner()->isHidden(); }));
    EXPECT_EQ(BannerText(), QStringLiteral("Авария: протечка, устройство 5 (S/N 21050042), датчик 1"));
    EXPECT_EQ(window->Alarm().level, device::AlarmLevel::kFlood);
    EXPECT_EQ(window->StateImage(), 0) << "red ball";
    EXPECT_EQ(Ball(1), monitor::LinePage::LookColour(monitor::RowLook::kNormal));
    EXPECT_EQ(window->Label("LabelSerNum")->text(), QStringLiteral("S/N: 21050041")) << "the pages show 1";
    EXPECT_EQ(window->Label("LabelSens1")->text(), QStringLiteral("Датчик 1: В норме"));

    sim->SetMuted(true, 2);
    ASSERT_TRUE(UntilBall(9, monitor::RowLook::kOffline, 8000));
    EXPECT_EQ(Cell(9, monitor::LinePage::kAlarm), QStringLiteral("Нет связи"));
    EXPECT_EQ(Cell(9, monitor::LinePage::kSerial), QStringLiteral("21050043")) << "its last word stays";
    EXPECT_EQ(Ball(1), monitor::LinePage::LookColour(monitor::RowLook::kNormal));
    EXPECT_EQ(Ball(5), monitor::LinePage::LookColour(monitor::RowLook::kFlood));
    EXPECT_EQ(window->LastStatus(), transport::LinkStatus::kConnected);

    journal::JournalRecorder* recorder = window->Journal();
    ASSERT_NE(recorder, nullptr);
    journal::JournalStore reader(recorder->Path());
    std::vector<journal::JournalEvent> events;
    const journal::JournalEvent* leak = nullptr;
    ASSERT_TRUE(Until([&] {
        if (!(reader.IsOpen() || reader.OpenExisting()) || !reader.Read({}, events)) return false;
        for (const journal::JournalEvent& e : events)
            if (e.kind == journal::kind::kLeakBegin && e.address == 5) leak = &e;
        return leak != nullptr;
    }));
    EXPECT_EQ(leak->serial, 21050042u);
    EXPECT_EQ(leak->text, "Авария: протечка, устройство 5 (S/N 21050042). Датчик 1");

    // The water goes; 5 keeps its alarm relay on until the banner's stop,
    // which goes to 5 (the controller in alarm), not only to the one shown.
    ASSERT_TRUE(Until([&] { return (sim->StateRegs(1)[protocol::Inputs] & protocol::kAlarmRelay) != 0; }));
    sim->ClearSensor(1, 1);
    ASSERT_TRUE(Until([&] { return Cell(5, monitor::LinePage::kAlarm) == QStringLiteral("Авария: реле \"Авария\" включено"); }));
    EXPECT_EQ(BannerText(), QStringLiteral("Авария: реле \"Авария\" включено, устройство 5 (S/N 21050042)"));
    window->Click("ButtonAlarmStop");
    ASSERT_TRUE(UntilBall(5, monitor::RowLook::kNormal));
    EXPECT_TRUE(Until([&] { return window->AlarmBanner()->isHidden(); }));
}

// A double click on 5's row: the other pages show 5 (its serial, its wet
// sensor), Slave=5 is saved, and the poll goes on without a new connection.
TEST_F(MonitorLinePage, DoubleClickShowsAnotherControllerWithoutRestartingThePoll) {
    OpenLine("1,5,9");
    ASSERT_TRUE(UntilBall(5, monitor::RowLook::kNormal));
    const monitor::PollThread* thread = window->Thread();
    const int opened = window->Count(transport::LinkStatus::kOpening);
    sim->TripSensor(2, 1);
    ASSERT_TRUE(UntilBall(5, monitor::RowLook::kFlood));

    window->Widget<QTabWidget>("PageControl1")->setCurrentWidget(Page());
    QTableWidget* table = Page()->Table();
    Pump(50);
    const QRect cell = table->visualItemRect(table->item(1, monitor::LinePage::kAddress));
    // A view takes a double click as the second press of a click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(window->slaveAdr, 5);
    EXPECT_EQ(window->Widget<QTabWidget>("PageControl1")->currentWidget()->objectName(),
              QStringLiteral("TabSheetState"));
    ASSERT_TRUE(UntilText("LabelSerNum", QStringLiteral("S/N: 21050042")));
    EXPECT_TRUE(UntilText("LabelSens2", QStringLiteral("Датчик 2: Срабатывание (затопление)")));
    EXPECT_EQ(window->Thread(), thread);
    EXPECT_EQ(window->Count(transport::LinkStatus::kOpening), opened);
    EXPECT_TRUE(table->item(1, monitor::LinePage::kAddress)->font().bold());
    EXPECT_NE(SettingsText().find("Slave=5\r\n"), std::string::npos) << SettingsText();
    EXPECT_NE(SettingsText().find("Slaves=1,5,9\r\n"), std::string::npos) << SettingsText();
    // The line still polls 1.
    sim->TripSensor(3, 0);
    EXPECT_TRUE(UntilBall(1, monitor::RowLook::kFlood));
}

// "Найти устройства" on a line known as 1 alone: progress while it asks,
// the three controllers found become the rows and Slaves; a cancelled scan
// changes nothing.
TEST_F(MonitorLinePage, TheScanFindsTheLineAndSavesItAsSlaves) {
    OpenLine("");
    ASSERT_EQ(Page()->Table()->rowCount(), 1);
    window->Widget<QTabWidget>("PageControl1")->setCurrentWidget(Page());
    window->SetScanRange(1, 12);
    window->Click("ButtonScanLine");
    auto* progress = window->Widget<QProgressBar>("ProgressScan");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(window->Widget("ButtonScanLine")->isEnabled());
    ASSERT_TRUE(Until([&] { return progress->isHidden(); }));
    EXPECT_EQ(window->Label("LabelScan")->text(), QStringLiteral("Найдено устройств: 3"));
    ASSERT_EQ(Page()->Table()->rowCount(), 3);
    EXPECT_EQ(window->line, (std::vector<std::uint8_t>{1, 5, 9}));
    EXPECT_NE(SettingsText().find("Slaves=1,5,9\r\n"), std::string::npos) << SettingsText();
    EXPECT_TRUE(UntilBall(9, monitor::RowLook::kNormal));
    EXPECT_TRUE(UntilCell(9, monitor::LinePage::kSerial, QStringLiteral("21050043"))) << Cell(9, monitor::LinePage::kSerial).toStdString();

    // The whole line, cancelled after a few addresses.
    window->SetScanRange(1, 247);
    window->Click("ButtonScanLine");
    ASSERT_TRUE(Until([&] { return progress->value() >= 12; }));
    window->Click("ButtonScanCancel");
    ASSERT_TRUE(Until([&] { return progress->isHidden(); }, 3000));
    EXPECT_EQ(window->Label("LabelScan")->text(), QStringLiteral("Поиск прерван, список устройств не изменён"));
    EXPECT_EQ(window->line, (std::vector<std::uint8_t>{1, 5, 9}));
    EXPECT_TRUE(window->Widget("ButtonScanLine")->isEnabled());
}

}  // namespace
