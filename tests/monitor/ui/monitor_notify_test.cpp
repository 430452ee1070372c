// The monitor's desktop notifications, received by a notification service of
// the test's own on a private session D-Bus: an alarm started (with its
// sensors), replaced as it grows, withdrawn and told cleared; a sensor fault;
// the controller lost for longer than the delay and back; and a bus without
// the service, where the window works on.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QVariantMap>

#include <cstdlib>
#include <memory>

#include "monitor/ui/alarm_banner.h"
#include "shell/desktop_notifier.h"
#include "support/monitor_window_harness.h"
#include "support/session_bus.h"

namespace {

// org.freedesktop.Notifications as a desktop offers it, recording each call.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        QString summary;
        QString body;
        int urgency;
        int timeout;
        uint replaces;
        uint id;  // what the service answered
        QString icon;
        QString desktopEntry;
        bool image;  // the "image-data" hint came
    };
    std::vector<Call> calls;
    std::vector<uint> closed;

public slots:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int timeout) {
        const uint id = replacesId != 0 ? replacesId : ++lastId;
        calls.push_back({app, summary, body, hints.value(QStringLiteral("urgency"), -1).toInt(), timeout, replacesId, id,
                         icon, hints.value(QStringLiteral("desktop-entry")).toString(),
                         hints.contains(QStringLiteral("image-data"))});
        return id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    uint lastId = 0;
};

class MonitorNotify : public testsupport::MonitorWindowTest {
protected:
    static void SetUpTestSuite() {
        busFolder = new testsupport::TempDir;
        bus = new testsupport::PrivateSessionBus;
        if (bus->Start(busFolder->path()))
            setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);  // before Qt's first use of it
    }
    static void TearDownTestSuite() {
        delete bus;
        delete busFolder;
    }

    void SetUp() override {
        ASSERT_FALSE(bus->Address().empty()) << bus->Error();
        MonitorWindowTest::SetUp();
    }
    void TearDown() override {
        MonitorWindowTest::TearDown();
        StopService();
    }

    // The service on its own connection, as a desktop's would be.
    void StartService() {
        server = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus->Address()), QStringLiteral("service")));
        ASSERT_TRUE(server->isConnected());
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void StopService() {
        if (!server) return;
        server->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        server->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }

    // Each notification as "summary|body".
    std::vector<std::string> Told() const {
        std::vector<std::string> out;
        for (const auto& c : service.calls) out.push_back((c.summary + QLatin1Char('|') + c.body).toStdString());
        return out;
    }
    bool UntilTold(std::size_t count) {
        return Until([&] { return service.calls.size() >= count; });
    }

    static testsupport::TempDir* busFolder;
    static testsupport::PrivateSessionBus* bus;
    NotificationService service;
    std::unique_ptr<QDBusConnection> server;
};

testsupport::TempDir* MonitorNotify::busFolder = nullptr;
testsupport::PrivateSessionBus* MonitorNotify::bus = nullptr;

TEST_F(MonitorNotify, AlarmStartedWithItsSensorsThenCleared) {
    StartService();
    OpenConnected();
    Pump(300);
    EXPECT_TRUE(service.calls.empty()) << "a quiet controller tells nothing";

    sim->TripSensor(2);
    sim->TripSensor(4);
    ASSERT_TRUE(UntilTold(1));
    // Both may come in one poll or in two; the last names both.
    ASSERT_TRUE(Until([&] { return Told().back() == "Авария: протечка|Датчик 2, 4"; }));
    const auto started = service.calls.front();
    EXPECT_EQ(started.app, QStringLiteral("Brenvolt"));
    EXPECT_EQ(started.urgency, 2) << "critical: it stays until the user closes it";
    EXPECT_EQ(started.timeout, -1);
    EXPECT_EQ(started.replaces, 0u);
    // The second sensor, when it came in a poll of its own, replaced the
    // first notification in place: one alarm, one notification.
    for (std::size_t i = 1; i < service.calls.size(); ++i) EXPECT_EQ(service.calls[i].replaces, started.id);

    // The controller raises its alarm after the sensor delay; the water goes.
    ASSERT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(0xFF, 0, 0); }));
    sim->SetSensor(2, protocol::kSensorNormal);
    sim->SetSensor(4, protocol::kSensorNormal);
    const std::size_t before = service.calls.size();
    window->Click("ButtonAlarmStop");
    ASSERT_TRUE(UntilTold(before + 1));
    EXPECT_EQ(Told().back().rfind("Авария снята|Датчик 2, 4. Длительность аварии: 00:0", 0), 0u) << Told().back();
    EXPECT_EQ(service.calls.back().urgency, 1);
    EXPECT_EQ(service.calls.back().replaces, 0u) << "a notification of its own";
    ASSERT_TRUE(Until([&] { return !service.closed.empty(); }));
    EXPECT_EQ(service.closed, std::vector<uint>{started.id}) << "the alarm's notification withdrawn";
    Pump(1200);
    EXPECT_EQ(service.calls.size(), before + 1) << "told once";
    // Every one comes with the program's icon and desktop entry.
    for (const auto& c : service.calls) {
        EXPECT_EQ(c.icon, QStringLiteral("brenvolt"));
        EXPECT_EQ(c.desktopEntry, QStringLiteral("brenvolt"));
        EXPECT_TRUE(c.image);
    }
}

TEST_F(MonitorNotify, ASensorFaultIsToldWithItsReason) {
    StartService();
    OpenConnected();
    sim->SetSensor(3, protocol::kSensorShort);
    ASSERT_TRUE(UntilTold(1));
    EXPECT_EQ(Told().front(),
              "Неисправность датчика 3: Замыкание|Датчик 3 не обнаружит протечку, пока неисправность не устранена");
    EXPECT_EQ(service.calls.front().urgency, 1);
    Pump(1200);
    EXPECT_EQ(service.calls.size(), 1u) << "told once";
}

TEST_F(MonitorNotify, ControllerLostForLongerThanTheDelayThenBack) {
    StartService();
    OpenConnected();
    window->SetLostNoticeDelay(1500);
    const std::uint16_t port = sim->TcpPort();
    sim->Stop();
    ASSERT_TRUE(UntilTold(1));
    EXPECT_EQ(Told(), (std::vector<std::string>{"Нет связи с контроллером|Контроллер не отвечает более 1 с"}));

    // The controller comes back on the same gateway port.
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kTcp;
    config.tcpPort = port;
    sim = std::make_unique<sim::Simulator>(std::move(config));
    ASSERT_TRUE(sim->Start()) << sim->LastError();
    ASSERT_TRUE(UntilTold(2));
    EXPECT_EQ(Told().back(), "Связь с контроллером восстановлена|");
    ASSERT_TRUE(Until([&] { return !service.closed.empty(); }));
    EXPECT_EQ(service.closed, std::vector<uint>{service.calls.front().id}) << "the loss's notification withdrawn";
}

// On a line of several controllers each notification names its controller
// and is its own: 9's silence neither replaces nor withdraws 5's leak.
TEST_F(MonitorNotify, OnALineEachNotificationNamesItsController) {
    StartService();
    ASSERT_NO_FATAL_FAILURE(StartLineOfThree());
    WriteSettings(TcpPort(sim->TcpPort()));
    dir.write("share/Brenvolt/Brenvolt.ini", SettingsText() + "Slaves=1,5,9\r\n");
    Open();
    ASSERT_TRUE(UntilSetupShown());
    window->SetLostNoticeDelay(1000);
    Pump(1200);  // every serial number read
    EXPECT_TRUE(service.calls.empty());

    sim->TripSensor(1, 1);
    ASSERT_TRUE(UntilTold(1));
    EXPECT_EQ(Told().front(), "Авария: протечка, устройство 5 (S/N 21050042)|Датчик 1");
    EXPECT_EQ(service.calls.front().urgency, 2);
    sim->SetMuted(true, 2);
    ASSERT_TRUE(Until([&] { return Told().back().rfind("Нет связи с контроллером, устройство 9", 0) == 0; }, 10000));
    EXPECT_EQ(Told().back(), "Нет связи с контроллером, устройство 9 (S/N 21050043)|Контроллер не отвечает более 1 с");
    EXPECT_EQ(service.calls.back().replaces, 0u);
    EXPECT_TRUE(service.closed.empty()) << "5's leak stays";
}

TEST_F(MonitorNotify, ABusWithoutTheServiceLeavesTheWindowWorking) {
    OpenConnected();
    QSignalSpy failed(window->Notifier(), &shell::DesktopNotifier::Failed);
    sim->TripSensor(1);
    ASSERT_TRUE(Until([&] { return !window->AlarmBanner()->isHidden(); }));
    ASSERT_TRUE(Until([&] { return failed.count() >= 1; }));
    EXPECT_EQ(failed.front().front().toString(),
              QStringLiteral("Уведомления не показаны: служба уведомлений рабочего стола не найдена"));
    // The window goes on: the stop reaches the controller.
    ASSERT_TRUE(Until([&] { return window->Shape("ShapeRelay")->BrushColor() == QColor(0xFF, 0, 0); }));
    sim->SetSensor(1, protocol::kSensorNormal);
    window->Click("ButtonAlarmStop");
    EXPECT_TRUE(Until([&] { return window->AlarmBanner()->isHidden(); }));
    EXPECT_EQ(failed.count(), 1) << "one line for the debug window, not one per notification";
}

}  // namespace

#include "monitor_notify_test.moc"
