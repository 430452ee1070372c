// The updater window's status display against the stand-in controller,
// offscreen: the instructions, the restart into the boot loader, a link
// that will not open or a thread the system refuses, and the settings dialog
// that replaces the link.
#include <filesystem>
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstring>
#include <string>

#include "transport/link_settings.h"
#include "settings/program_settings.h"
#include "platform/serial_port.h"
#include "support/pty_pair.h"
#include "protocol/device_record.h"
#include "updater_window_support.h"

namespace {

using testsupport::Installed;
using testsupport::ModalScript;
using UpdaterWindow = testsupport::UpdaterWindowTest;

// ---- status display and the restart ----

TEST_F(UpdaterWindow, RunningApplicationShowsTheInstructionsAndTheRestartBringsTheBootLoader) {
    sim::SimulatorConfig config;
    config.address = 44;
    StartSim(config);
    Open();
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));

    EXPECT_EQ(Text("LabelState"), QStringLiteral("Порт открыт. Устройство не подключено ..."));
    EXPECT_EQ(window->StatusPanelText(1), Text("LabelState"));
    EXPECT_EQ(window->StatusPanelText(0), QStringLiteral("TCP 127.0.0.1:%1").arg(sim->TcpPort()));
    EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), updater::StateBall::kYellow);
    EXPECT_TRUE(Child("PanelConnect")->isVisible());
    EXPECT_FALSE(Child("ButtonUpdatePO")->isEnabled());
    EXPECT_FALSE(Child("ButtonStart")->isEnabled());
    EXPECT_FALSE(Action("mCheckSum")->isEnabled());
    EXPECT_TRUE(Action("mRestartBrenvolt")->isEnabled());
    EXPECT_TRUE(Child("ButtonRestartBrenvolt")->isEnabled());
    EXPECT_TRUE(Text("LabelDevice").isEmpty());

    // The address is asked for, preset with the stored one (none yet: 0);
    // 300 keeps its low byte, 44, which is the controller's address.
    QString preset;
    ModalScript script({testsupport::Enter(QStringLiteral("300"), &preset)});
    ClickButton("ButtonRestartBrenvolt");
    RunOut(script);
    ASSERT_EQ(script.Seen().size(), 1u);
    EXPECT_EQ(script.Seen()[0].title, QStringLiteral("Перезапуск Marrowick..."));
    EXPECT_EQ(script.Seen()[0].text, QStringLiteral("Введите MODBUS адрес устройства 0...247"));
    EXPECT_EQ(preset, QStringLiteral("0"));
    EXPECT_EQ(settings::ReadModbusAdr(), 44);

    ASSERT_TRUE(UntilConnected());
    EXPECT_TRUE(sim->InBootLoader());
    // The restart's outcome is shown, under the button and in the status bar.
    const QString accepted = QStringLiteral("Устройство 44 приняло команду перезапуска ...");
    EXPECT_EQ(Text("LabelRestartResult"), accepted);
    EXPECT_EQ(window->StatusPanelText(2), accepted);
    const protocol::DeviceRecord info = Installed(*sim);
    EXPECT_EQ(Text("LabelState"), QStringLiteral("Устройство подключено ..."));
    EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), updater::StateBall::kGreen);
    EXPECT_FALSE(Child("PanelConnect")->isVisible());
    EXPECT_TRUE(Child("PanelMain")->isVisible());
    EXPECT_EQ(Text("LabelDevice"), QStringLiteral("BRENVOLT"));
    EXPECT_EQ(Text("LabelVer"), QStringLiteral("1.4"));
    EXPECT_EQ(Text("LabelCpu"), QStringLiteral("STM32F030C8T6"));
    EXPECT_EQ(Text("LabelHwId"), QStringLiteral("7"));
    EXPECT_EQ(Text("LabelSize"), QString::number(info.size));
    EXPECT_EQ(Text("LabelCorrCode"), QStringLiteral("%1").arg(info.corrCode, 8, 16, QLatin1Char('0')).toUpper());
    EXPECT_EQ(std::memcmp(&window->DeviceRecord(), &info, sizeof info), 0);
    EXPECT_TRUE(Child("ButtonUpdatePO")->isEnabled());
    EXPECT_TRUE(Child("ButtonStart")->isEnabled());
    EXPECT_TRUE(Action("mCheckSum")->isEnabled());

    // The next restart is preset with the address stored last.
    ModalScript again({[&](QWidget* w) {
        preset = testsupport::Find<QLineEdit>(w, "Edit1")->text();
        QTest::keyClick(testsupport::Find<QLineEdit>(w, "Edit1"), Qt::Key_Escape);
    }});
    Action("mRestartBrenvolt")->trigger();
    RunOut(again);
    EXPECT_EQ(preset, QStringLiteral("44"));

    // The boot loader does not echo the command: the failure is shown too.
    ModalScript failing({testsupport::Enter(QStringLiteral("44"))});
    Action("mRestartBrenvolt")->trigger();
    RunOut(failing);
    const QString refused = QStringLiteral("Не удалось выполнить MODBUS команду ...: отвечает загрузчик, он уже запущен");
    EXPECT_TRUE(Until([&] { return window->StatusPanelText(2) == refused; })) << window->StatusPanelText(2).toStdString();
}

TEST_F(UpdaterWindow, StatusWithoutALinkAndWithAPortThatWillNotOpen) {
    struct Case {
        const char* what;
        std::string port;
        transport::LinkStatus status;
        const char* text;
        bool restart;  // the restart menu item and button
        int ball;      // never the red of a fault in the controller
    };
    const Case cases[] = {
        // On a first start the status says where to choose the connection.
        {"no link", "Type=0\r\n", transport::LinkStatus::kNotUsed,
         "Не используется ...\nУкажите порт: \"Файл > Настройки программы ...\"", true, updater::StateBall::kGrey},
        // COM200 names no device: the blocks end at COM96 and no alias pins it.
        {"COM port that does not open", "Type=1\r\nComPort=200\r\n", transport::LinkStatus::kOpenError,
#ifdef _WIN32
         // COM numbers are the system's own there: the device's name is said too.
         "Ошибка открытия порта ! COM200 (\\\\.\\COM200): устройство отсутствует",
#else
         "Ошибка открытия порта ! COM200: устройство отсутствует",
#endif
         false, updater::StateBall::kYellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings(c.port);
        OpenWithSettings();
        ASSERT_TRUE(UntilStatus(c.status));
        EXPECT_EQ(Text("LabelState"), QString::fromUtf8(c.text));
        EXPECT_EQ(window->StatusPanelText(1), QString::fromUtf8(c.text).section(QLatin1Char('\n'), 0, 0));
        EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), c.ball);
        EXPECT_EQ(Action("mRestartBrenvolt")->isEnabled(), c.restart);
        EXPECT_EQ(Child("ButtonRestartBrenvolt")->isEnabled(), c.restart);
        EXPECT_FALSE(Action("mCheckSum")->isEnabled());
        EXPECT_FALSE(Child("ButtonUpdatePO")->isEnabled());
        EXPECT_TRUE(Child("PanelConnect")->isVisible());
        Close();
    }
}

// Without a thread nothing would ever report: the window says at once why it
// stays silent, as for a port that will not open, and OK in the settings
// without a change starts a thread again.
TEST_F(UpdaterWindow, RefusedThreadShowsTheStatusAndOkInTheSettingsStartsOne) {
    StartSim(BootLoader());
    WriteSettings(TcpPort(sim->TcpPort()));
    int refusals = 1;
    OpenWithSettings([&refusals](updater::UpdaterThread& thread) { return refusals-- > 0 ? false : thread.Start(); });
    EXPECT_EQ(window->Thread(), nullptr);
    EXPECT_EQ(window->Status(), transport::LinkStatus::kOpenError);
    const QString refused = QStringLiteral("Ошибка открытия порта ! (система не дала запустить поток обмена)");
    EXPECT_EQ(Text("LabelState"), refused);
    EXPECT_EQ(window->StatusPanelText(1), refused);
    EXPECT_EQ(Child<updater::StateBall>("Image1")->ImageIndex(), updater::StateBall::kYellow);
    EXPECT_FALSE(Child("ButtonRestartBrenvolt")->isEnabled());
    EXPECT_FALSE(Child("ButtonUpdatePO")->isEnabled());

    ModalScript ok({testsupport::Click("ButtonOk")});
    Action("mSetup")->trigger();
    RunOut(ok);
    EXPECT_NE(window->Thread(), nullptr);
    EXPECT_TRUE(UntilConnected());
}

// ---- settings ----

TEST_F(UpdaterWindow, SettingsDialogChangesTheLinkAndReplacesTheThread) {
    StartSim({});
    WriteSettings("Type=0\r\n");
    OpenWithSettings();
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kNotUsed));
    const updater::UpdaterThread* first = window->Thread();

    // Cancel changes nothing.
    ModalScript cancel({testsupport::Click("ButtonCancel")});
    Action("mSetup")->trigger();
    RunOut(cancel);
    EXPECT_EQ(cancel.Seen().at(0).kind, QStringLiteral("shell::ConnectionDialog"));
    EXPECT_EQ(window->Thread(), first);
    EXPECT_EQ(window->Port().type, transport::LinkSettings::kNone);

    const QString port = QString::number(sim->TcpPort());
    ModalScript ok({[&](QWidget* w) {
        auto* pages = testsupport::Find<QTabWidget>(w, "PageControlPort");
        ASSERT_NE(pages, nullptr);
        pages->setCurrentWidget(testsupport::Find(w, "TabSheetPortTcp"));
        testsupport::Find<QLineEdit>(w, "EditTcpAdr")->setText(QStringLiteral("127.0.0.1"));
        testsupport::Find<QLineEdit>(w, "EditTcpPort")->setText(port);
        QTest::mouseClick(testsupport::Find<QPushButton>(w, "ButtonOk"), Qt::LeftButton);
    }});
    Action("mSetup")->trigger();
    RunOut(ok);
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
    EXPECT_EQ(window->StatusPanelText(0), QStringLiteral("TCP 127.0.0.1:") + port);
    EXPECT_EQ(window->Port().type, transport::LinkSettings::kTcp);
    // The store holds the new record (written to the file at close).
    transport::LinkSettings stored;
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.type, transport::LinkSettings::kTcp);
    EXPECT_EQ(stored.tcpPort, sim->TcpPort());
}

// A port another program holds: the status names the device and the
// reason; once the port is free, OK in the settings without a change opens
// it at once.
TEST_F(UpdaterWindow, OkWithoutAChangeTriesAPortThatDidNotOpenAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a COM alias link (POSIX) to a port held open by another handle, which Wine opens again";
#endif
    testsupport::PtyPair pty;
    platform::SerialPort other;
    ASSERT_TRUE(other.Open(pty.path()));
    roots.roots.userConfigHome = dir.path() + "/config";
    roots.Apply();
    std::filesystem::create_directories(dir.path() + "/config/brenvolt/ports");
    std::filesystem::create_symlink(pty.path(), dir.path() + "/config/brenvolt/ports/COM218");
    WriteSettings("Type=1\r\nComPort=218\r\n");
    OpenWithSettings();
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kOpenError));
    EXPECT_EQ(window->StatusPanelText(1), QStringLiteral("Ошибка открытия порта ! COM218 (%1): занято другой программой")
                                              .arg(QString::fromStdString(pty.path())));
    other.Close();
    ModalScript ok({testsupport::Click("ButtonOk")});
    Action("mSetup")->trigger();
    RunOut(ok);
    EXPECT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen)) << "tried again";
    EXPECT_EQ(window->Port().comPort, 218);
}

}  // namespace
