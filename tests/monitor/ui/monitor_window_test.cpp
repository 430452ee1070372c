// The monitor's main window against the stand-in controller on loopback: the
// status display, the state page as decoded, the connection settings flow,
// the debug key, the hints, the closing sequence and a first start.
#include <filesystem>
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolTip>

#include <cstdlib>

#include "protocol/register_map.h"
#include "shell/debug_log_window.h"
#include "shell/connection_dialog.h"
#include "shell/skin_manager.h"
#include "monitor/ui/balloon_hint.h"
#include "platform/serial_port.h"
#include "support/pty_pair.h"
#include "support/modal_driver.h"
#include "shell/elide_label.h"
#include "shell/pictures.h"
#include "support/monitor_window_harness.h"

namespace {

using Window = testsupport::RecordingMonitorWindow;

const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kWhite(0xFF, 0xFF, 0xFF);

class MonitorWindow : public testsupport::MonitorWindowTest {};

TEST_F(MonitorWindow, StatusTextAndBallFollowTheThread) {
    OpenConnected();
    ASSERT_GE(window->shown.size(), 4u);
    const struct {
        int status;
        const char* text;
        int ball;
    } expected[] = {
        // Red is the leak's alone: grey with nothing to talk to yet, amber
        // without an answer.
        {1, "Не используется ...", shell::kGreyBall},
        {2, "Открытие порта ...", shell::kGreyBall},
        {4, "Порт открыт. Устройство не подключено ...", shell::kYellowBall},
        {6, "Устройство подключено ...", shell::kGreenBall},
    };
    // Rows are matched by position, so a status inserted or dropped anywhere in the start-up run
    // shifts every later row and fails with the index streamed after the check.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Window::Shown& s = window->shown[i];
        EXPECT_EQ(static_cast<int>(s.status), expected[i].status) << i;  // the numbers peers were always given
        EXPECT_EQ(s.text, QString::fromUtf8(expected[i].text)) << i;
        // The status-bar panel carries the very string the window shows as its status, so the two
        // places can never disagree.
        EXPECT_EQ(s.panel, s.text) << i;
        EXPECT_EQ(s.ball, expected[i].ball) << i;
    }
    // Panel 0 names the link: the kind, the address and the port sim listens on. Panel 1, checked
    // in later tests, holds the status text.
    EXPECT_EQ(window->StatusPanelText(0), QStringLiteral("TCP 127.0.0.1:%1").arg(sim->TcpPort()));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Система защиты от протечек воды \"БРЕНВОЛЬТ\""));
}

// A long status (a link that does not open, with its reason) never widens
// the window: the top panel's two lines end with "…" after a whole word, the
// whole text in the tooltip; the text itself stays whole.
TEST_F(MonitorWindow, ALongStatusNeverWidensTheWindow) {
    OpenConnected();
    // Width and minimum size hint are taken before the long note, so any growth it causes shows up
    // as a difference below.
    const int width = window->width();
    const int minimum = window->minimumSizeHint().width();
    const std::string note =
        "(127.0.0.1:4001: соединение отвергнуто удалённой стороной, следующая попытка через 5 с; проверьте адрес "
        "шлюза, его порт и питание преобразователя интерфейса RS-485)";
    // The note is appended to the status text for an open error, which is why the check below
    // tests only the end of the label's text.
    window->ShowStatusNote(transport::LinkStatus::kOpenError, note);
    Pump(100);
    auto* state = static_cast<shell::ElideLabel*>(window->Label("LabelState"));
    const QString whole = state->text();
    EXPECT_TRUE(whole.endsWith(QString::fromStdString(note)));
    EXPECT_EQ(window->width(), width);
    EXPECT_EQ(window->minimumSizeHint().width(), minimum);
    // The tooltip is the only place where the cut-off part of the text can still be read, so it
    // must hold the label's whole text.
    EXPECT_EQ(state->toolTip(), whole);
    const QStringList lines = state->ShownLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    // Cut after a whole word: what precedes "…" is a word of the text.
    const QString last = lines.back().chopped(1).section(QLatin1Char(' '), -1);
    EXPECT_TRUE(whole.split(QLatin1Char(' ')).contains(last)) << last.toStdString();
    // Every shown line must fit the label's content width in its own font; otherwise the label
    // would have to widen.
    for (const QString& line : lines) EXPECT_LE(state->fontMetrics().horizontalAdvance(line), state->contentsRect().width());
}

TEST_F(MonitorWindow, StatePageShowsTheControllerAsDecoded) {
    OpenConnected();
    // A fresh controller: sensors in norm, both valves open, firmware 1.4.
    ASSERT_TRUE(UntilText("LabelVer", QStringLiteral("1.4")));
    const struct {
        const char* label;
        const char* text;
    } fresh[] = {
        {"LabelSens1", "Датчик 1: В норме"}, {"LabelSens4", "Датчик 4: В норме"},
        {"LabelV1", "Клапан 1: Открыт"},     {"LabelV2", "Клапан 2: Открыт"},
        {"LabelAlarmSec", "00:00"},          {"LabelCleaning", "00:00"},
        {"LabelCS", "5AC3"},                 {"LabelOpenSec1", "0.000 с"},
        {"LabelCloseSec2", "0.000 с"},       {"LabelOver1", "0 мс"},
        {"LabelOver2", "0 мс"},              {"LabelSerNum", "S/N: 21050042"},
    };
    for (const auto& f : fresh) EXPECT_EQ(window->Label(f.label)->text(), QString::fromUtf8(f.text)) << f.label;
    // Both open-valve indicators are lit green and the closed indicator and relay are unlit
    // silver, matching two open valves and no alarm.
    EXPECT_EQ(window->Shape("ShapeOpn1")->BrushColor(), kGreen);
    EXPECT_EQ(window->Shape("ShapeOpn2")->BrushColor(), kGreen);
    EXPECT_EQ(window->Shape("ShapeCls1")->BrushColor(), kSilver);
    EXPECT_EQ(window->Shape("ShapeRelay")->BrushColor(), kSilver);
    // The control page is enabled while a device answers; the next test checks that it is disabled
    // once the device is lost.
    EXPECT_TRUE(window->Widget("TabSheetCtrl")->isEnabled());

    // The settings page: the controller's defaults.
    EXPECT_EQ(window->Widget<QSpinBox>("UpDownModbusAdr")->value(), 1);
    EXPECT_EQ(window->Edit("EditMotorTime")->text(), QStringLiteral("15.0"));
    EXPECT_EQ(window->Edit("EditAlarmTime")->text(), QStringLiteral("5"));
    EXPECT_EQ(window->Edit("EditSensorTime")->text(), QStringLiteral("2000"));
    EXPECT_EQ(window->Edit("EditCleanTime")->text(), QStringLiteral("1800"));
    // Item 0 of the configuration group is the checked default; the next test shows both items
    // cleared when the values are emptied.
    EXPECT_TRUE(window->Widget<QRadioButton>("RadioGroupConfig0Item0")->isChecked());

    // Water at sensor 2: later polls show it, then the alarm with the relay on.
    sim->TripSensor(2);
    EXPECT_TRUE(UntilText("LabelSens2", QStringLiteral("Датчик 2: Срабатывание (затопление)")));
    // The relay indicator turns red only after the tripped sensor has been polled and the alarm
    // raised.
    EXPECT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(0xFF, 0, 0); }));
    // A plain string comparison works here because the text is zero-padded mm:ss. Lexical order
    // then equals time order: "00:00" < "00:01" < "00:59" < "01:00".
    EXPECT_TRUE(Until([&] { return window->Label("LabelAlarmSec")->text() >= QStringLiteral("00:01"); }));
    sim->SetButton(true);
    // The button state comes from the controller's registers, so the indicator follows only after
    // a later poll.
    EXPECT_TRUE(Until([&] { return window->Shape("ShapeButton")->BrushColor() == kGreen; }));
}

TEST_F(MonitorWindow, Status4DisablesTheControlPageAndEmptiesTheLabels) {
    OpenConnected();
    ASSERT_TRUE(UntilText("LabelV1", QStringLiteral("Клапан 1: Открыт")));
    // The count of recorded statuses marks where the connected run ends, so the first status after
    // the stop is found by index.
    const std::size_t connected = window->shown.size();
    sim->Stop();  // the controller goes away under a live connection
    ASSERT_TRUE(Until([&] { return window->shown.size() > connected; }));
    // The first status recorded after the stop is examined; later retries may append more entries.
    const Window::Shown& lost = window->shown[connected];
    // The link falls back to port open with no device, not to an open error: the socket itself was
    // never lost, only the answers.
    EXPECT_EQ(lost.status, transport::LinkStatus::kPortOpen);
    EXPECT_EQ(lost.ball, 1);
    // Controls off, writes off and emptied values arrive in the same status record, so no poll
    // result can land between them.
    EXPECT_FALSE(lost.controlsOn);
    EXPECT_FALSE(lost.writeOn);
    EXPECT_TRUE(lost.valuesEmpty);
    // And it stays so while nothing answers.
    EXPECT_EQ(window->Label("LabelV1")->text(), QStringLiteral("Клапан 1: "));
    EXPECT_EQ(window->Label("LabelSens3")->text(), QStringLiteral("Датчик 3: "));
    EXPECT_EQ(window->Label("LabelSerNum")->text(), QStringLiteral("S/N:"));
    EXPECT_EQ(window->Edit("EditMotorTime")->text(), QString());
    EXPECT_EQ(window->Shape("ShapeOpn1")->BrushColor(), kWhite);
    EXPECT_EQ(window->Widget<QRadioButton>("RadioGroupConfig0Item0")->isChecked(), false);
    EXPECT_EQ(window->Widget<QRadioButton>("RadioGroupConfig0Item1")->isChecked(), false);
    EXPECT_EQ(window->Widget<QSpinBox>("UpDownModbusAdr")->value(), 1) << "the address keeps its value";
    // Commands pressed now go nowhere: the page is disabled.
    const std::size_t mark = window->queued.size();
    window->Click("ButtonCloseClap");
    EXPECT_EQ(window->queued.size(), mark);
}

TEST_F(MonitorWindow, ChangingOnlySlaveRestartsTheThreadAndCancelRestartsNothing) {
    OpenConnected();
    // The thread pointer is kept to tell later whether the window replaced its poll thread or kept
    // it.
    const monitor::PollThread* first = window->Thread();
    // Everything before the [SETUP] section is the port part of the settings file; it is kept to
    // prove that changing only the address leaves it byte for byte as it was.
    const std::string portBefore = SettingsText().substr(0, SettingsText().find("[SETUP]"));

    // Cancel, with another address typed in: nothing happens.
    {
        // The driver's callback runs on the dialog that mSetupClick opens. acted() then proves it
        // ran, so a dialog that never appeared fails rather than passing silently.
        testsupport::ModalDriver cancel([](QWidget* dialog) {
            dialog->findChild<QSpinBox*>(QStringLiteral("UpDownModbusAdr"))->setValue(9);
            dialog->findChild<QPushButton*>(QStringLiteral("ButtonCancel"))->click();
        });
        window->mSetupClick();
        EXPECT_TRUE(cancel.acted());
    }
    EXPECT_EQ(window->Thread(), first);
    // The typed 9 must not reach the window: Cancel discards the dialog's values.
    EXPECT_EQ(window->slaveAdr, 1);

    // OK with only the address changed: a new thread on the new address.
    {
        testsupport::ModalDriver ok([](QWidget* dialog) {
            dialog->findChild<QSpinBox*>(QStringLiteral("UpDownModbusAdr"))->setValue(5);
            dialog->findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
        });
        window->mSetupClick();
        EXPECT_TRUE(ok.acted());
    }
    ASSERT_NE(window->Thread(), nullptr);
    EXPECT_EQ(window->slaveAdr, 5);
    // The replacement thread is built with the new address rather than taking it over from the old
    // one.
    EXPECT_EQ(window->Thread()->slaveAdr, 5);
    // The controller answers address 1 only: the new thread finds nobody.
    EXPECT_TRUE(Until([&] { return window->LastStatus() == transport::LinkStatus::kPortOpen; }));
    // The settings file was written at once; the port section is as it was.
    const std::string saved = SettingsText();
    // The new address is already in the file before closing, so a crash after OK would not lose
    // it.
    EXPECT_NE(saved.find("Slave=5"), std::string::npos);
    EXPECT_EQ(saved.substr(0, saved.find("[SETUP]")), portBefore);
}

// A port another program holds: the status names the device and the
// reason; once the port is free, OK in the settings without a change opens
// it at once.
TEST_F(MonitorWindow, PortThatDoesNotOpenSaysWhyAndOkWithoutAChangeTriesItAgain) {
#ifdef _WIN32
    // The check needs a COM alias link to a port that another handle keeps open, and that setup is
    // not available on this platform.
    GTEST_SKIP() << "needs a COM alias link (POSIX) to a port held open by another handle, which Wine opens again";
#endif
    testsupport::PtyPair pty;
    platform::SerialPort other;
    // Opening the pty first keeps the port busy, so the window's own open fails with the "held by
    // another program" reason.
    ASSERT_TRUE(other.Open(pty.path()));
    // Pointing the user config home into the test folder puts the alias folder there. That folder
    // is searched first when COM numbers are turned into device paths.
    roots->roots.userConfigHome = dir.path() + "/config";
    roots->Apply();
    std::filesystem::create_directories(dir.path() + "/config/brenvolt/ports");
    // COM218 is outside the fixed device blocks and so resolves only through this link, which
    // leads to the busy pty.
    std::filesystem::create_symlink(pty.path(), dir.path() + "/config/brenvolt/ports/COM218");
    // The expected text names both the COM number and the device path it resolves to, followed by
    // the reason.
    const QString failed = QStringLiteral("Ошибка открытия порта ! COM218 (%1): занято другой программой")
                               .arg(QString::fromStdString(pty.path()));
    WriteSettings("Type=1\r\nComPort=218\r\n");
    Open();
    // The wait is on both the status and the panel text, because the panel may still hold an
    // earlier text when the status first changes.
    ASSERT_TRUE(Until([&] { return window->LastStatus() == transport::LinkStatus::kOpenError && window->StatusPanelText(1) == failed; }))
        << window->StatusPanelText(1).toStdString();
    EXPECT_EQ(window->Label("LabelState")->text(), failed);
    // Closing the other handle frees the port. Nothing is retried on its own here; only the OK
    // below makes the window try again.
    other.Close();
    testsupport::ModalDriver ok(
        [](QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click(); });
    window->mSetupClick();
    EXPECT_TRUE(ok.acted());
    EXPECT_TRUE(Until([&] { return window->LastStatus() == transport::LinkStatus::kPortOpen; })) << "tried again";
    // The retry keeps the configured number, not the device path it resolved to.
    EXPECT_EQ(window->connParams.comPort, 218);
}

TEST_F(MonitorWindow, NewConnectionSettingsRestartTheThreadOnThem) {
    StartSim();
    WriteSettings("Type=0\r\n");
    Open();
    // The settings written above give a window with no link, as the not-used status confirms.
    ASSERT_TRUE(Until([&] { return window->LastStatus() == transport::LinkStatus::kNotUsed; }));
    const std::uint16_t port = sim->TcpPort();
    // The port is copied into the callback because the callback runs later, inside the modal
    // dialog that mSetupClick opens.
    testsupport::ModalDriver ok([port](QWidget* dialog) {
        dialog->findChild<QTabWidget*>(QStringLiteral("PageControlPort"))->setCurrentIndex(1);
        dialog->findChild<QLineEdit*>(QStringLiteral("EditTcpAdr"))->setText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QLineEdit*>(QStringLiteral("EditTcpPort"))->setText(QString::number(port));
        dialog->findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
    });
    window->mSetupClick();
    // connParams and panel 0 are updated before mSetupClick returns, so they are checked without
    // waiting.
    EXPECT_EQ(window->connParams.type, transport::LinkSettings::kTcp);
    EXPECT_EQ(window->StatusPanelText(0), QStringLiteral("TCP 127.0.0.1:%1").arg(port));
    EXPECT_TRUE(UntilSetupShown());
    // The new TCP port is already in the settings file, written when OK was pressed.
    EXPECT_NE(SettingsText().find("TcpPort=" + std::to_string(port)), std::string::npos);
}

TEST_F(MonitorWindow, CtrlShiftDOpensTheDebugWindowAndCtrlDAloneDoesNot) {
    // Nobody at address 3: the thread posts its failure texts.
    StartSim();
    WriteSettings(TcpPort(sim->TcpPort()), 3);
    Open();
    // Key clicks reach the window's shortcut handling only while it is the active window.
    QApplication::setActiveWindow(window.get());
    QWidget* field = window->Edit("EditMotorTime");
    // The field can take focus only while its page is shown, so the tab at index 2 is selected
    // before setFocus.
    window->Widget<QTabWidget>("PageControl1")->setCurrentIndex(2);
    field->setFocus();
    // Three near misses are sent: Ctrl+D to the window, Shift+D, and Ctrl+D to the focused field.
    // None of them may open the debug window.
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(shell::DebugWindow.isNull());
    // Key preview: the window takes the key even from a focused field.
    QTest::keyClick(field, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(shell::DebugWindow.isNull());
    EXPECT_TRUE(shell::DebugWindow->isVisible());
    // The field stays empty, which proves the combination was consumed by the window before the
    // field could type a "D".
    EXPECT_EQ(field->property("text").toString(), QString()) << "the key did not reach the field";
    // The thread's texts reach it from now on.
    EXPECT_TRUE(Until([] {
        // DebugWindow is checked at every step because it is a guarded pointer and could turn null
        // while the loop runs.
        for (int i = 0; shell::DebugWindow && i < shell::DebugWindow->LineCount(); ++i)
            if (shell::DebugWindow->Line(i) == QStringLiteral("Не прочитаны данные: 3")) return true;
        return false;
    }));
    // The menu item shows the same window, lines kept.
    shell::DebugLogWindow* open = shell::DebugWindow;
    // The menu item brings up the existing window instead of building a second one, so the pointer
    // is unchanged and the lines collected so far remain.
    window->mDebugClick();
    EXPECT_EQ(shell::DebugWindow, open);
    EXPECT_GE(shell::DebugWindow->LineCount(), 2);
}

TEST_F(MonitorWindow, HintsHaveTheirTextsAndBalloonsStayNarrow) {
    // Hints are fixed texts, so no connection is needed and the settings leave the link unused.
    WriteSettings("Type=0\r\n");
    Open();
    const struct {
        const char* control;
        const char* hint;
    } hints[] = {
        {"LabelAlarmSec", "Длительность аварии на срабатывание\nдатчиков протечки ..."},
        {"LabelVer", "Версия программного обеспечения\nустройства Brenvolt ... "},
        {"LabelOver2", "Длительность перегрузки при открывании/закрывании клапана 2 ...\nПерегрузка - ток более 0.2А ..."},
        {"EditModbusAdr", "Допустимые значения 1...247"},
        {"EditCleanTime",
         "Задаёт длительность режима \"Уборка\"...\nЧерез этот интервал времени режим \"Уборка\" автоматически "
         "завершается..."},
    };
    for (const auto& h : hints) EXPECT_EQ(window->Widget(h.control)->toolTip(), QString::fromUtf8(h.hint)) << h.control;
    const QString longest = window->Widget("EditMotorTime")->toolTip();
    const QFontMetrics metrics(QToolTip::font());
    // The hint is wrapped to 280 pixels in the tooltip font.
    const QString wrapped = monitor::WrapHintText(longest, metrics, 280);
    // Turning every break back into a space on both sides must give the same text. For example, "a
    // b\nc" wrapped as "a\nb\nc" maps to "a b c" either way, while a dropped or added word would
    // not.
    EXPECT_EQ(QString(wrapped).replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QString(longest).replace(QLatin1Char('\n'), QLatin1Char(' ')))
        << "wrapping only breaks lines";
    for (const QString& line : wrapped.split(QLatin1Char('\n'))) EXPECT_LE(metrics.horizontalAdvance(line), 280);
}

TEST_F(MonitorWindow, ClosingSavesTheSettingsThenStopsTheThread) {
    OpenConnected();
    window->Widget<QTabWidget>("PageControl1")->setCurrentIndex(3);
    window->close();
    // Closing() stays true after close(), so later calls can tell that the window is shutting
    // down.
    EXPECT_TRUE(window->Closing());
    EXPECT_EQ(window->Thread(), nullptr);
    // The global settings file object is released as part of the close, after it has been written.
    EXPECT_EQ(settings::IniFile, nullptr);
    EXPECT_EQ(window->statusesWhileClosing, 0) << "a healthy thread ends without a status change";
    const std::string saved = SettingsText();
    // All three sections must be present in the saved file: the connection setup, the form's state
    // and the skin.
    const std::size_t setup = saved.find("[SETUP]"), form = saved.find("[FormMainBrenvolt]"),
                      skin = saved.find("[Skin]");
    ASSERT_NE(setup, std::string::npos);
    ASSERT_NE(form, std::string::npos);
    ASSERT_NE(skin, std::string::npos);
    EXPECT_NE(saved.find("Slave=1"), std::string::npos);
    EXPECT_NE(saved.find("SkinName=UnderWater (internal)"), std::string::npos);
    // UseSkin is never written on close, so no UseSkin key appears in the saved file.
    EXPECT_EQ(saved.find("UseSkin"), std::string::npos) << "never written";
    // Commands after the close go nowhere.
    window->QueueWrite(protocol::ValveCmd, 1);
    EXPECT_EQ(window->Thread(), nullptr);
}

TEST_F(MonitorWindow, FirstStartWithoutSettingsUsesTheDefaults) {
    // No settings file is written before Open, so every value below is the built-in default.
    Open();
    ASSERT_TRUE(Until([&] { return window->LastStatus() == transport::LinkStatus::kNotUsed; }));
    // With no link the state label adds a second line telling the user where to choose a port.
    EXPECT_EQ(window->Label("LabelState")->text(),
              QStringLiteral("Не используется ...\nУкажите порт: \"Файл > Настройки ...\""));
    EXPECT_EQ(window->StatusPanelText(1), QStringLiteral("Не используется ..."));
    // Each menu with its items, a separator as "-": Alt-letters, and the
    // debug window's key beside its item.
    QStringList menus;
    // Each top-level menu becomes one line: its text, a colon, then its items, with "-" for a
    // separator. For example, "&Помощь: &О программе ...".
    for (QAction* top : window->menuBar()->actions()) {
        QString line = top->text() + QStringLiteral(":");
        // An item's text includes the tab and the shortcut shown beside it, which is how the debug
        // key appears in the expected line.
        for (QAction* item : top->menu()->actions()) line += QLatin1Char(' ') + (item->isSeparator() ? "-" : item->text());
        menus << line;
    }
    EXPECT_EQ(menus, QStringList({QStringLiteral("&Файл: &Настройки ... &Отладка ...\tCtrl+Shift+D - &Выход"),
                                  QStringLiteral("&Помощь: &О программе ...")}));
    EXPECT_EQ(window->slaveAdr, 1);
    EXPECT_EQ(window->connParams.type, transport::LinkSettings::kNone);
    // Panel 0 stays empty because there is no link to name.
    EXPECT_EQ(window->StatusPanelText(0), QString());
    EXPECT_EQ(window->Skins().SkinName(), QStringLiteral("UnderWater (internal)"));
    EXPECT_EQ(window->Widget<QTabWidget>("PageControl1")->currentWidget()->objectName(),
              QStringLiteral("TabSheetState"));
    window->close();
    const std::string saved = SettingsText();
    const std::size_t setup = saved.find("[SETUP]"), form = saved.find("[FormMainBrenvolt]"),
                      skin = saved.find("[Skin]");
    // A first close writes the sections in the order setup, form, skin.
    EXPECT_TRUE(setup < form && form < skin) << saved;
    // No port section is written, since no port was ever chosen.
    EXPECT_EQ(saved.find("[Port]"), std::string::npos);
}

}  // namespace
