// The monitor's line page as a real window under Xvfb with openbox, against
// the stand-in controller run as a program (brenvolt-sim --address 1,5,9,
// driven through its control console): a leak on 5 turns its row red and
// raises the banner naming 5 while the other pages show 1; a muted 9 goes
// amber alone. Pictures of the screen land in build/screenshots/x11/.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>

#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/line_page.h"
#include "support/monitor_window_harness.h"
#include "support/sim_process.h"
#include "support/x11_app.h"

namespace {

using testsupport::X11;

const auto& g_session = X11();  // started before the first test

const QString kShots = QStringLiteral(BRENVOLT_BINARY_DIR "/screenshots/x11");

class LinePageX11 : public testsupport::MonitorWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(X11().Error().empty()) << X11().Error();
        MonitorWindowTest::SetUp();
        ASSERT_TRUE(controller.StartControlled({"--tcp", "0", "--address", "1,5,9", "--serial", "21050041"}))
            << controller.Line();
    }
    void TearDown() override {
        MonitorWindowTest::TearDown();
        controller.Stop();
    }
    void Console(const std::string& command) { ASSERT_EQ(controller.Command(command), "ok") << command; }
    // The whole screen as the X server has it: frames and all.
    void Shot(const QString& name) {
        Pump(300);
        QDir().mkpath(kShots);
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        EXPECT_TRUE(image.save(kShots + QStringLiteral("/line-") + name + QStringLiteral(".png")));
    }
    bool UntilBall(std::uint8_t address, monitor::RowLook look, int ms = kWaitMs) {
        return Until([&] { return window->LinePageWidget()->BallColour(address) == monitor::LinePage::LookColour(look); }, ms);
    }

    SimProcess controller;
};

TEST_F(LinePageX11, ALeakOnFiveAndASilentNineOnTheirOwnRows) {
    WriteSettings(TcpPort(controller.TcpPort()));
    dir.write("share/Brenvolt/Brenvolt.ini", SettingsText() + "Slaves=1,5,9\r\n");
    Open();
    ASSERT_TRUE(UntilSetupShown());
    monitor::LinePage* page = window->LinePageWidget();
    auto* pages = window->Widget<QTabWidget>("PageControl1");
    pages->setCurrentWidget(page);
    window->activateWindow();
    for (const std::uint8_t a : {1, 5, 9}) ASSERT_TRUE(UntilBall(a, monitor::RowLook::kNormal)) << int(a);
    // The serial number comes with 5's settings, read after its state.
    EXPECT_TRUE(Until([&] { return page->CellText(5, monitor::LinePage::kSerial) == QStringLiteral("21050042"); }))
        << page->CellText(5, monitor::LinePage::kSerial).toStdString();
    Shot(QStringLiteral("normal"));

    Console("@5 trip 1");
    ASSERT_TRUE(UntilBall(5, monitor::RowLook::kFlood, 3000));
    ASSERT_TRUE(Until([&] { return window->AlarmBanner()->isVisible(); }));
    EXPECT_EQ(window->AlarmBanner()->Text(), QStringLiteral("Авария: протечка, устройство 5 (S/N 21050042), датчик 1"));
    EXPECT_EQ(page->BallColour(1), monitor::LinePage::LookColour(monitor::RowLook::kNormal));
    EXPECT_EQ(page->BallColour(9), monitor::LinePage::LookColour(monitor::RowLook::kNormal));
    EXPECT_EQ(window->slaveAdr, 1);
    EXPECT_EQ(window->Label("LabelSerNum")->text(), QStringLiteral("S/N: 21050041")) << "the other pages show 1";
    Shot(QStringLiteral("leak-on-5"));
    pages->setCurrentWidget(window->Widget("TabSheetState"));
    EXPECT_EQ(window->Label("LabelSens1")->text(), QStringLiteral("Датчик 1: В норме"));
    Shot(QStringLiteral("leak-on-5-state-of-1"));

    pages->setCurrentWidget(page);
    Console("@9 mute");
    ASSERT_TRUE(UntilBall(9, monitor::RowLook::kOffline, 8000));
    EXPECT_EQ(page->BallColour(1), monitor::LinePage::LookColour(monitor::RowLook::kNormal));
    EXPECT_EQ(page->BallColour(5), monitor::LinePage::LookColour(monitor::RowLook::kFlood));
    EXPECT_EQ(window->LastStatus(), transport::LinkStatus::kConnected);
    Shot(QStringLiteral("9-silent"));

    Console("@9 unmute");
    EXPECT_TRUE(UntilBall(9, monitor::RowLook::kNormal, 8000));
}

}  // namespace
