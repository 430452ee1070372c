// The monitor's window around an alarm, against brenvolt-sim worked through
// its console: the banner on every page from the first poll that reads the
// water, the red ball, relay and sensor lines, the stop button on the
// banner, a sensor fault in the warning colour, taskbar urgency, the
// notification-area icon and staying there when the window is closed.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <functional>
#include <QPushButton>
#include <QSpinBox>

#include "journal/journal_recorder.h"
#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/journal_page.h"
#include "monitor/ui/tray_icon.h"
#include "shell/pictures.h"
#include "support/modal_driver.h"
#include "support/monitor_window_harness.h"
#include "support/program_run.h"
#include "support/sim_process.h"

namespace {

using testsupport::RecordingMonitorWindow;

// Counts states, banner lapses and attention requests on top of the recording window. It lets each
// test decide whether a notification area exists.
class AlarmWindow : public RecordingMonitorWindow {
public:
    void ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) override {
        // The base window handles the state first, so the banner check below sees the banner as
        // that same poll left it.
        RecordingMonitorWindow::ShowState(regs);
        ++states;
        // The poll that reads the water shows the banner: not a later one.
        bool wet = false;
        // Wet means any of the four sensor registers from Sensor1State onward reads kSensorFlood.
        for (int i = 0; i < 4; ++i) wet = wet || regs[protocol::Sensor1State + i] == protocol::kSensorFlood;
        // Counts polls that read water but still left the banner hidden; the alarm test expects
        // none.
        if (wet && AlarmBanner()->isHidden()) ++wetWithoutBanner;
    }
    void AskAttention() override {
        ++attention;
        RecordingMonitorWindow::AskAttention();
    }
    // False unless a test sets it, so by default closing the window closes it instead of hiding it
    // in the tray.
    bool TrayAvailable() const override { return trayAvailable; }

    int states = 0;
    int wetWithoutBanner = 0;
    int attention = 0;
    bool trayAvailable = false;
};

class MonitorAlarm : public testsupport::MonitorWindowTest {
protected:
    void TearDown() override {
        MonitorWindowTest::TearDown();
        controller.Stop();
    }

    // The window on brenvolt-sim as a process, its console kept;
    // `extraSetup`: more lines of the [SETUP] section.
    void OpenOnController(const std::string& extraSetup = "") {
        // Port 0 lets the system choose a free port, which TcpPort() then reports for the settings
        // file.
        ASSERT_TRUE(controller.StartControlled({"--tcp", "0"})) << controller.Line();
        WriteSettings(TcpPort(controller.TcpPort()));
        if (!extraSetup.empty()) {
            std::string text = SettingsText();
            // 9 is the length of "[SETUP]" plus CR and LF, so the extra lines go right after the
            // section header.
            text.insert(text.find("[SETUP]\r\n") + 9, extraSetup);
            // Written before the window is made, so the window reads these settings when it
            // starts.
            dir.write("share/Brenvolt/Brenvolt.ini", text);
        }
        auto w = std::make_unique<AlarmWindow>();
        // The raw pointer gives the test the counters, while the window fixture owns the object.
        alarm = w.get();
        window = std::move(w);
        window->show();
        ASSERT_TRUE(UntilSetupShown());
    }
    // Every console command must answer "ok", or the test fails naming the command.
    void Console(const std::string& command) { ASSERT_EQ(controller.Command(command), "ok") << command; }

    monitor::AlarmBannerPanel* Banner() const { return window->AlarmBanner(); }
    // A hidden banner reads as empty, so UntilBanner cannot match text left on a hidden banner.
    QString BannerText() const { return Banner()->isHidden() ? QString() : Banner()->Text(); }
    bool UntilBanner(const QString& text) {
        return Until([&] { return BannerText() == text; });
    }
    // The label's colour for its foreground role, used to compare text colours.
    static QColor TextColour(QLabel* label) { return label->palette().color(label->foregroundRole()); }

    SimProcess controller;
    AlarmWindow* alarm = nullptr;
};

TEST_F(MonitorAlarm, BannerOnEveryPageUntilTheAlarmIsStopped) {
    OpenOnController();
    EXPECT_TRUE(Banner()->isHidden());
    EXPECT_EQ(window->StateImage(), shell::kGreenBall);
    // Taken before any alarm, to show later that sensor 2's line was left as it was.
    const QColor normalText = TextColour(window->Label("LabelSens2"));

    Console("trip 1");
    Console("trip 3");
    ASSERT_TRUE(UntilBanner(QStringLiteral("Авария: протечка, датчик 1, 3")));
    // Any poll that read water without showing the banner would have raised this count.
    EXPECT_EQ(alarm->wetWithoutBanner, 0) << "the first poll that read water showed no banner";
    EXPECT_EQ(window->StateImage(), shell::kRedBall);
    EXPECT_EQ(Banner()->Level(), device::AlarmLevel::kFlood);
    EXPECT_FALSE(window->Label("LabelState")->isVisible()) << "the banner takes the status text's place";
    // The status text moves out of the page but stays in the status bar.
    EXPECT_EQ(window->StatusPanelText(1), QStringLiteral("Устройство подключено ...")) << "the status bar keeps it";
    // The flooded lines red and bold, the others as they were.
    for (const char* name : {"LabelSens1", "LabelSens3"}) {
        QLabel* line = window->Label(name);
        EXPECT_TRUE(line->font().bold()) << name;
        // Flooded sensor lines are red and bold.
        EXPECT_EQ(TextColour(line), QColor(0xD5, 0x00, 0x00)) << name;
    }
    EXPECT_FALSE(window->Label("LabelSens2")->font().bold());
    EXPECT_EQ(TextColour(window->Label("LabelSens2")), normalText);
    // The controller raises its alarm after the sensor delay: the relay red.
    EXPECT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(0xFF, 0x00, 0x00); }));
    // Several polls have seen the alarm by now; one attention request shows it is asked once per
    // alarm.
    EXPECT_EQ(alarm->attention, 1) << "one request for attention per alarm, not one per poll";

    // Every page shows it, with the stop button.
    auto* pages = window->Widget<QTabWidget>("PageControl1");
    auto* stop = window->Widget<QPushButton>("ButtonAlarmStop");
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        // Lets the page switch and layout settle before visibility and position are checked.
        Pump(30);
        EXPECT_TRUE(Banner()->isVisible()) << page;
        EXPECT_TRUE(stop->isVisible() && stop->isEnabled()) << page;
        // The banner's rectangle, mapped into window coordinates, must lie wholly inside the
        // window on every page.
        EXPECT_TRUE(window->rect().contains(QRect(Banner()->mapTo(window.get(), QPoint(0, 0)), Banner()->size())))
            << page;
    }
    // The rest of the test runs away from the first page, where the banner started.
    pages->setCurrentIndex(2);

    // The water goes; the relay stays on until the alarm is stopped.
    Console("clear 1");
    Console("clear 3");
    // With the sensors dry the banner names the relay instead, and the red ball stays: the relay
    // is still on.
    ASSERT_TRUE(UntilBanner(QStringLiteral("Авария: реле \"Авария\" включено")));
    EXPECT_FALSE(window->Label("LabelSens1")->font().bold());
    EXPECT_EQ(window->StateImage(), shell::kRedBall);

    // One click on the banner stops it.
    const std::size_t mark = window->queued.size();
    stop->click();
    // One click queues exactly one command: AlarmCmd set to 0.
    ASSERT_EQ(window->queued.size(), mark + 1);
    EXPECT_EQ(window->queued[mark].reg, protocol::AlarmCmd);
    EXPECT_EQ(window->queued[mark].value, 0);
    ASSERT_TRUE(Until([&] { return Banner()->isHidden(); }));
    EXPECT_EQ(window->StateImage(), shell::kGreenBall);
    EXPECT_TRUE(window->Label("LabelState")->isVisible());
    // The relay shape goes back to grey once the controller drops the alarm.
    EXPECT_EQ(window->Shape("ShapeRelay")->BrushColor(), QColor(0xC0, 0xC0, 0xC0));
    // Still 1: stopping the alarm asks for no attention.
    EXPECT_EQ(alarm->attention, 1);
}

TEST_F(MonitorAlarm, ASensorFaultShowsInTheWarningColourWithoutAStop) {
    OpenOnController();
    // The console command puts sensor 2 into a fault, as the banner below names it.
    Console("sensor 2 3");
    ASSERT_TRUE(UntilBanner(QStringLiteral("Неисправность: датчик 2")));
    EXPECT_EQ(Banner()->Level(), device::AlarmLevel::kFault);
    EXPECT_EQ(window->StateImage(), shell::kYellowBall);
    // A fault alone shows no stop button and asks for no attention.
    EXPECT_TRUE(window->Widget("ButtonAlarmStop")->isHidden()) << "there is no alarm to stop";
    EXPECT_TRUE(window->Label("LabelSens2")->font().bold());
    EXPECT_EQ(alarm->attention, 0);
    EXPECT_EQ(window->Tray()->Ball(), shell::kYellowBall);
    // The tray's tooltip ends with the same banner text.
    EXPECT_TRUE(window->Tray()->ToolTip().endsWith(QStringLiteral("Неисправность: датчик 2")));

    // Water at another sensor turns it red, the fault still named.
    Console("trip 4");
    // Flood and fault are named together, the flood first, and the level goes red.
    ASSERT_TRUE(UntilBanner(QStringLiteral("Авария: протечка, датчик 4. Неисправность: датчик 2")));
    EXPECT_EQ(window->StateImage(), shell::kRedBall);
    EXPECT_EQ(alarm->attention, 1);

    Console("clear 4");
    Console("sensor 2 1");
    // Sensor 2 is back to normal and the water gone; the stop button then clears the last of the
    // alarm.
    window->Click("ButtonAlarmStop");
    ASSERT_TRUE(Until([&] { return Banner()->isHidden(); }));
    EXPECT_FALSE(window->Label("LabelSens2")->font().bold());
}

TEST_F(MonitorAlarm, ALostControllerTakesTheBannerAwayWithTheValues) {
    OpenOnController();
    Console("trip 2");
    ASSERT_TRUE(UntilBanner(QStringLiteral("Авария: протечка, датчик 2")));
    controller.Stop();
    // Nothing fresh is known: no banner on stale values, the status's ball.
    ASSERT_TRUE(Until([&] { return window->LastStatus() != transport::LinkStatus::kConnected; }));
    EXPECT_TRUE(Banner()->isHidden());
    // The state picture falls back to the ball of the last status shown.
    EXPECT_EQ(window->StateImage(), window->shown.back().ball);
    EXPECT_FALSE(window->Label("LabelSens2")->font().bold());
    // Without an alarm the tooltip is the program's title line plus the status text.
    EXPECT_EQ(window->Tray()->ToolTip(), QStringLiteral("БРЕНВОЛЬТ\n") + window->Label("LabelState")->text());
}

TEST_F(MonitorAlarm, TrayIconFollowsTheStatusAndTheAlarm) {
    OpenOnController();
    monitor::TrayIcon* tray = window->Tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->Ball(), shell::kGreenBall);
    // While connected, the tooltip is the title line plus the connected text.
    EXPECT_EQ(tray->ToolTip(), QStringLiteral("БРЕНВОЛЬТ\nУстройство подключено ..."));
    Console("trip 1");
    ASSERT_TRUE(Until([&] { return tray->Ball() == shell::kRedBall; }));
    // The tray follows the alarm: red ball and the banner's text in the tooltip.
    EXPECT_EQ(tray->ToolTip(), QStringLiteral("БРЕНВОЛЬТ\nАвария: протечка, датчик 1"));
}

TEST_F(MonitorAlarm, WithKeepInTrayTheCloseBoxHidesAndExitQuits) {
    // KeepInTray=1 goes into the [SETUP] section before the window starts.
    OpenOnController("KeepInTray=1\r\n");
    ASSERT_TRUE(window->KeepInTray());
    // Set only after the window opened; the close box asks TrayAvailable at the moment of closing.
    alarm->trayAvailable = true;
    window->close();
    EXPECT_TRUE(window->isHidden());
    EXPECT_FALSE(window->Closing());
    ASSERT_NE(window->Thread(), nullptr) << "polling goes on in the tray";
    const int states = alarm->states;
    // More than one new state while hidden shows polling goes on in the tray.
    EXPECT_TRUE(Until([&] { return alarm->states > states + 1; }));
    // The tray's "Открыть" brings it back; "Выход" ends the program.
    emit window->Tray()->OpenWindow();
    EXPECT_TRUE(window->isVisible());
    emit window->Tray()->Quit();
    EXPECT_TRUE(window->Closing());
    // Quit ends the program and its poll thread, which the window no longer holds.
    EXPECT_EQ(window->Thread(), nullptr);
}

TEST_F(MonitorAlarm, KeepInTrayIsOffByDefaultAndSetInTheSettingsDialog) {
    OpenOnController();
    alarm->trayAvailable = true;
    EXPECT_FALSE(window->KeepInTray());
    // The callback runs on the next modal dialog; it ticks the box and confirms with OK.
    testsupport::ModalDriver ok([](QWidget* dialog) {
        auto* keep = dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxKeepInTray"));
        ASSERT_NE(keep, nullptr);
        EXPECT_FALSE(keep->isChecked());
        keep->setChecked(true);
        dialog->findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
    });
    window->mSetupClick();
    ASSERT_TRUE(ok.acted());
    EXPECT_TRUE(window->KeepInTray());
    // The choice is written to the settings file, not only held by the window.
    EXPECT_NE(SettingsText().find("KeepInTray=1"), std::string::npos);
    window->close();
    EXPECT_FALSE(window->Closing()) << "hidden in the tray";
    // Without a notification area the close box closes, whatever the setting.
    window->show();
    // Turned off while the setting stays on: the close box must then close the program.
    alarm->trayAvailable = false;
    window->close();
    EXPECT_TRUE(window->Closing());
}

// Without a tray "KeepInTray" can do nothing: the box says why. Ending the
// program during a leak ("Файл > Выход", the tray's "Выход") asks first, "Нет"
// the answer Enter gives; the tray's menu can stop the alarm.
TEST_F(MonitorAlarm, KeepInTrayNeedsATrayAndEndingDuringALeakAsksFirst) {
    OpenOnController("KeepInTray=1\r\n");
    alarm->trayAvailable = false;
    testsupport::ModalDriver look([](QWidget* dialog) {
        auto* keep = dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxKeepInTray"));
        ASSERT_NE(keep, nullptr);
        EXPECT_FALSE(keep->isEnabled());
        // Disabled because there is no tray, yet still ticked with the stored choice.
        EXPECT_TRUE(keep->isChecked()) << "the stored choice is kept for a desktop with a tray";
        EXPECT_EQ(keep->toolTip(), QStringLiteral("Область уведомлений на рабочем столе не найдена: при закрытии "
                                                  "окна программа завершится"));
        dialog->close();
    });
    window->mSetupClick();
    ASSERT_TRUE(look.acted());

    auto* stop = window->Tray()->Menu()->findChild<QAction*>(QStringLiteral("mTrayStopAlarm"));
    ASSERT_NE(stop, nullptr);
    // The tray's stop item is hidden while no alarm runs.
    EXPECT_FALSE(stop->isVisible());
    Console("trip 1");
    ASSERT_TRUE(UntilBanner(QStringLiteral("Авария: протечка, датчик 1")));
    EXPECT_TRUE(stop->isVisible()) << "\"Остановить аварию\" while the alarm runs";
    auto* trayExit = window->Tray()->Menu()->findChild<QAction*>(QStringLiteral("mTrayClose"));
    ASSERT_NE(trayExit, nullptr);
    // Both ways to end the program must ask the same question during a leak.
    const std::function<void()> ends[] = {[&] { window->mCloseClick(); }, [&] { trayExit->trigger(); }};
    for (const auto& end : ends) {
        QString asked;
        testsupport::ModalDriver no([&](QWidget* box) {
            if (auto* text = box->findChild<QLabel*>(QStringLiteral("sPanel1"))) asked = text->text();
            // Enter picks the box's default answer, which must be "Нет", so the program stays
            // open.
            QTest::keyClick(box, Qt::Key_Return);
        });
        end();
        ASSERT_TRUE(no.acted());
        EXPECT_EQ(asked, QStringLiteral("Идёт авария. Закрыть программу и прекратить наблюдение?"));
        EXPECT_FALSE(window->Closing());
        // After "Нет" the window stays open and visible after each way of ending.
        EXPECT_TRUE(window->isVisible());
    }

    // The water gone, the tray's menu stops the alarm: no question then.
    Console("clear 1");
    // With the water gone the tray item stops the relay alarm, and closing then asks nothing.
    stop->trigger();
    ASSERT_TRUE(Until([&] { return Banner()->isHidden(); }));
    EXPECT_FALSE(stop->isVisible());
    window->mCloseClick();
    EXPECT_TRUE(window->Closing());
}

TEST_F(MonitorAlarm, JournalHoldsTheLeakInOrderAndThePageListsAndExportsIt) {
    OpenOnController();
    // A short drive time, so the valves close in well under a second; the
    // write goes into the journal with its old and new value.
    window->Edit("EditMotorTime")->setText(QStringLiteral("1"));
    window->Click("ButtonWriteSetup");
    // After the write and the next settings read the field shows the controller's value as "1.0".
    ASSERT_TRUE(Until([&] { return window->Edit("EditMotorTime")->text() == QStringLiteral("1.0"); }));

    Console("trip 2");
    ASSERT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(0xFF, 0, 0); }));
    ASSERT_TRUE(UntilText("LabelV1", QStringLiteral("Клапан 1: Закрыт")));
    ASSERT_TRUE(UntilText("LabelV2", QStringLiteral("Клапан 2: Закрыт")));
    Console("clear 2");
    ASSERT_TRUE(UntilText("LabelSens2", QStringLiteral("Датчик 2: В норме")));
    window->Click("ButtonAlarmStop");
    ASSERT_TRUE(Until([&] { return Banner()->isHidden(); }));

    journal::JournalRecorder* recorder = window->Journal();
    ASSERT_NE(recorder, nullptr);
    // A reader of its own on the recorder's file, so the test sees what was stored, not what the
    // window holds.
    journal::JournalStore reader(recorder->Path());
    std::vector<journal::JournalEvent> events;
    ASSERT_TRUE(Until([&] {
        // Events come newest first, so a first event of "relay-off" means the alarm's course is
        // fully stored.
        return (reader.IsOpen() || reader.OpenExisting()) && reader.Read({}, events) && !events.empty() &&
               events.front().kind == "relay-off";
    }));
    // Oldest first, the kinds of the alarm's course.
    std::vector<std::string> course;
    // Walked backwards for oldest first, skipping commands, settings, connects and the program
    // start.
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->kind != "command" && e->kind != "settings" && e->kind != "connected" && e->kind != "program-start")
            course.push_back(e->text);
    EXPECT_EQ(course, (std::vector<std::string>{
                          "Протечка: датчик 2",
                          "Реле \"Авария\" включено",
                          "Клапан 1: Закрыт за 0.600 с",
                          "Клапан 2: Закрыт за 0.630 с",
                          "Протечка устранена: датчик 2",
                          "Реле \"Авария\" выключено",
                      }));
    for (const journal::JournalEvent& e : events) {
        if (e.kind == "program-start") continue;  // the program's own, of no controller
        // Every event that comes from the controller carries its serial number and address.
        EXPECT_EQ(e.serial, 21050042u) << e.text;
        EXPECT_EQ(e.address, 1) << e.text;
    }
    // One rule for the decimal separator: the journal writes the time as
    // the state page shows it.
    EXPECT_EQ("Клапан 1: Закрыт за " + window->Label("LabelCloseSec1")->text().toStdString(), course.at(2));
    const auto has = [&](const char* kind, const std::string& part) {
        for (const journal::JournalEvent& e : events)
            if (e.kind == kind && (e.text + " " + e.detail).find(part) != std::string::npos) return true;
        return false;
    };
    // An empty part always matches, so this only checks that a "connected" event exists.
    EXPECT_TRUE(has("connected", ""));
    // The drive time before the edit, 15.0, is recorded beside the new 1.0.
    EXPECT_TRUE(has("settings", "15.0")) << "the old drive time";
    EXPECT_TRUE(has("settings", "1.0")) << "the new one";
    EXPECT_TRUE(has("command", "Остановить аварию"));

    // brenvoltctl reads the same journal: the course, oldest first.
    {
        // The command-line tool reads the same data folder and prints the journal as JSON.
        const testsupport::ProgramRun run =
            testsupport::RunProgramTo(testsupport::ExecutableName(BRENVOLT_BINARY_DIR "/tools/brenvoltctl"),
                                      {"journal", "--json", "--data-dir", DataFolder()});
        const std::string lines = run.out + run.err;
        EXPECT_EQ(run.status, 0) << lines;
        std::vector<std::string> kinds;
        for (std::size_t at = 0; (at = lines.find("\"kind\":\"", at)) != std::string::npos;) {
            // 8 is the length of the quoted "kind":" marker, so at then points at the kind's first
            // letter.
            at += 8;
            const std::string kind = lines.substr(at, lines.find('"', at) - at);
            if (kind != "command" && kind != "settings" && kind != "connected" && kind != "program-start")
                kinds.push_back(kind);
        }
        EXPECT_EQ(kinds, (std::vector<std::string>{"leak-begin", "relay-on", "valve", "valve", "leak-end",
                                                   "relay-off"}))
            << lines;
        EXPECT_NE(lines.find("\"serial\":21050042"), std::string::npos) << lines;
        EXPECT_NE(lines.find("\"text\":\"Протечка: датчик 2\""), std::string::npos) << lines;
    }

    // The page: newest first, the filter, the export.
    auto* pages = window->Widget<QTabWidget>("PageControl1");
    monitor::EventJournalPage* page = window->JournalPage();
    // Five pages, the journal last.
    ASSERT_EQ(pages->count(), 5);
    EXPECT_EQ(pages->tabText(0), QStringLiteral(" Линия "));
    EXPECT_EQ(pages->tabText(4), QStringLiteral(" Журнал "));
    pages->setCurrentWidget(page);
    ASSERT_TRUE(Until([&] { return page->RowCount() == static_cast<int>(events.size()); }));
    // The page lists newest first, so its first row is the reader's first event; column 3 holds
    // the text and column 1 the serial.
    EXPECT_EQ(page->Row(0).value(3), QString::fromStdString(events.front().text));
    EXPECT_EQ(page->Row(0).value(1), QStringLiteral("21050042"));
    EXPECT_EQ(page->Row(page->RowCount() - 1).value(3), QString::fromStdString(events.back().text));
    page->SelectKind(QStringLiteral("leak-begin"));
    // With the kind filter only the single leak-begin is left.
    ASSERT_EQ(page->RowCount(), 1);
    EXPECT_EQ(page->Row(0).value(3), QStringLiteral("Протечка: датчик 2"));

    // New events reach the page in front without a click.
    Console("trip 3");
    // The new leak reaches the filtered page as a second row without any click.
    EXPECT_TRUE(Until([&] { return page->RowCount() == 2; }));
    Console("clear 3");

    const std::string file = dir.file("export.csv");
    ASSERT_TRUE(page->ExportTo(QString::fromStdString(file)));
    const std::string csv = dir.read("export.csv");
    // The file must start with the escaped bytes and the header's first column, separated by ";".
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBFВремя;", 0), 0u) << csv.substr(0, 60);
    EXPECT_NE(csv.find(";Протечка: датчик 3;"), std::string::npos) << csv;
    // No relay events in the file: the export writes only the rows the filter selects.
    EXPECT_EQ(csv.find("Реле"), std::string::npos) << "only what the filter selects";
}

}  // namespace
