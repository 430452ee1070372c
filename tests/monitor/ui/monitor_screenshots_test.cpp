// Pictures of the monitor's main window in every status it shows, each page
// while connected, and unskinned, written as PNG files to the build folder
// for a reviewer (scripts/screenshots.sh). No picture may come out blank.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTabWidget>

#include <iostream>

#include "protocol/register_map.h"
#include "shell/skin_manager.h"
#include "support/tcp_listener.h"
#include "support/monitor_window_harness.h"
#include "support/window_shot.h"
#include "monitor/ui/line_page.h"

namespace {

const QString kOutput = QStringLiteral(BRENVOLT_BINARY_DIR "/screenshots");

class MonitorScreenshots : public testsupport::MonitorWindowTest {
protected:
    void SetUp() override {
        MonitorWindowTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(kOutput));
    }

    // Lets the window lay out and paint, then saves it. A picture with a
    // handful of colours at most would be an empty or unstyled window.
    void Shoot(const QString& name) {
        Pump(150);
        const QImage image = testsupport::WindowShot(window.get());
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width() && colours.size() < 64; x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 16) << name.toStdString() << " looks blank";
        const QString file = kOutput + QStringLiteral("/monitor-") + name + QStringLiteral(".png");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        std::cout << "screenshot: " << file.toStdString() << std::endl;
    }
    void ShootInStatus(transport::LinkStatus status, const QString& name) {
        ASSERT_TRUE(Until([&] { return window->LastStatus() == status; })) << name.toStdString();
        Shoot(name);
    }
};

TEST_F(MonitorScreenshots, NotUsed) {
    WriteSettings("Type=0\r\n");
    Open();
    ShootInStatus(transport::LinkStatus::kNotUsed, QStringLiteral("1-not-used"));
}

TEST_F(MonitorScreenshots, Opening) {
    // A gateway that never takes the connection keeps the window opening.
    testsupport::FullListener gateway;
    WriteSettings(TcpPort(gateway.Port()));
    Open();
    ShootInStatus(transport::LinkStatus::kOpening, QStringLiteral("2-opening"));
}

TEST_F(MonitorScreenshots, OpenError) {
    // COM250 names no device on any machine.
    WriteSettings("Type=1\r\nComPort=250\r\n");
    Open();
    ShootInStatus(transport::LinkStatus::kOpenError, QStringLiteral("3-open-error"));
}

TEST_F(MonitorScreenshots, NoAnswer) {
    StartSim({"silent"});
    WriteSettings(TcpPort(sim->TcpPort()));
    Open();
    ShootInStatus(transport::LinkStatus::kPortOpen, QStringLiteral("4-no-answer"));
}

TEST_F(MonitorScreenshots, ConnectedEveryPage) {
    OpenConnected();
    // Something worth seeing: water at sensor 3, the alarm with its relay.
    sim->TripSensor(3);
    ASSERT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(255, 0, 0); }));
    ASSERT_TRUE(UntilText("LabelV1", QStringLiteral("Клапан 1: Закрыт")));
    auto* pages = window->Widget<QTabWidget>("PageControl1");
    ShootInStatus(transport::LinkStatus::kConnected, QStringLiteral("6-connected-state"));
    pages->setCurrentIndex(2);
    Shoot(QStringLiteral("6-connected-setup"));
    pages->setCurrentIndex(3);
    Shoot(QStringLiteral("6-connected-control"));
    pages->setCurrentIndex(4);
    Shoot(QStringLiteral("6-connected-journal"));
    // The same without a skin: the plain system look.
    pages->setCurrentIndex(1);
    window->Skins().SetActive(false);
    Shoot(QStringLiteral("6-connected-state-plain"));
}

TEST_F(MonitorScreenshots, AlarmAndSensorFault) {
    OpenConnected();
    auto* pages = window->Widget<QTabWidget>("PageControl1");
    // Water at sensors 1 and 3, a short circuit at 2: the red banner.
    sim->TripSensor(1);
    sim->TripSensor(3);
    sim->SetSensor(2, protocol::kSensorShort);
    ASSERT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(255, 0, 0); }));
    ASSERT_TRUE(UntilText("LabelV2", QStringLiteral("Клапан 2: Закрыт")));
    Shoot(QStringLiteral("7-alarm-state"));
    pages->setCurrentIndex(3);
    Shoot(QStringLiteral("7-alarm-control"));
    pages->setCurrentIndex(4);
    Shoot(QStringLiteral("7-alarm-journal"));
    window->Skins().SetActive(false);
    pages->setCurrentIndex(1);
    Shoot(QStringLiteral("7-alarm-state-plain"));
    window->Skins().SetActive(true);
    // The water gone and the alarm stopped, the fault stays: the amber banner.
    sim->SetSensor(1, protocol::kSensorNormal);
    sim->SetSensor(3, protocol::kSensorNormal);
    window->Click("ButtonAlarmStop");
    ASSERT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(0xC0, 0xC0, 0xC0); }));
    Shoot(QStringLiteral("8-sensor-fault"));
}

}  // namespace

namespace {

// The line page of three controllers: all well; a leak on 5 with the banner
// naming it; 9 silent, amber; the scan under way.
TEST_F(MonitorScreenshots, LinePage) {
    ASSERT_NO_FATAL_FAILURE(StartLineOfThree());
    WriteSettings(TcpPort(sim->TcpPort()));
    dir.write("share/Brenvolt/Brenvolt.ini", SettingsText() + "Slaves=1,5,9\r\n");
    Open();
    ASSERT_TRUE(UntilSetupShown());
    monitor::LinePage* page = window->LinePageWidget();
    window->Widget<QTabWidget>("PageControl1")->setCurrentWidget(page);
    const QColor green = monitor::LinePage::LookColour(monitor::RowLook::kNormal);
    ASSERT_TRUE(Until([&] { return page->BallColour(9) == green && !page->CellText(9, monitor::LinePage::kSerial).isEmpty(); }));
    Shoot(QStringLiteral("8-line"));

    sim->TripSensor(1, 1);
    ASSERT_TRUE(Until([&] { return page->BallColour(5) == monitor::LinePage::LookColour(monitor::RowLook::kFlood); }));
    sim->SetMuted(true, 2);
    ASSERT_TRUE(Until([&] { return page->BallColour(9) == monitor::LinePage::LookColour(monitor::RowLook::kOffline); }));
    Shoot(QStringLiteral("8-line-leak-and-silent"));

    window->SetScanRange(1, 247);
    window->Click("ButtonScanLine");
    auto* progress = window->Widget<QWidget>("ProgressScan");
    ASSERT_TRUE(Until([&] { return progress->isVisible() && page->CellText(1, monitor::LinePage::kAlarm).size() > 0; }));
    Pump(1500);
    Shoot(QStringLiteral("8-line-scan"));
    window->Click("ButtonScanCancel");
    ASSERT_TRUE(Until([&] { return progress->isHidden(); }));
}

}  // namespace
