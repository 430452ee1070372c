// The monitor's main window in a test: a private data folder with a settings
// file that points it at a stand-in controller on loopback, the Qt binding of
// synchronised calls, and a window that records what it showed and queued.
#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "monitor/ui/monitor_window.h"
#include "monitor/ui/indicator_lamp.h"
#include "device/state_model.h"
#include "settings/data_dir.h"
#include "settings/form_pos.h"
#include "settings/ini_store.h"
#include "shell/qt_sync_dispatcher.h"
#include "shell/widget_bounds.h"
#include "sim/simulator.h"
#include "support/folder_roots.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace testsupport {

// The value labels of the state page, in the window's order.
inline const char* const kMonitorValueLabels[] = {
    "LabelAlarmSec", "LabelCleaning",  "LabelVer",   "LabelCS",        "LabelOpenSec1",
    "LabelCloseSec1", "LabelOver1",    "LabelOpenSec2", "LabelCloseSec2", "LabelOver2",
};

// The window as a test sees it: every status it showed, with the look of the
// window right after, and every task it queued.
class RecordingMonitorWindow : public monitor::MonitorWindow {
public:
    struct Shown {
        transport::LinkStatus status;
        QString text;       // LabelState
        QString panel;      // status panel 1
        int ball;           // Image1's picture
        bool controlsOn;    // TabSheetCtrl
        bool writeOn;       // ButtonWriteSetup
        bool valuesEmpty;   // all ten value labels
    };
    struct Queued {
        bool readSetup;
        std::uint16_t reg;
        std::uint16_t value;
    };

    void ShowStatus(transport::LinkStatus status) override {
        const bool ignored = Closing();
        monitor::MonitorWindow::ShowStatus(status);
        if (ignored) {
            ++statusesWhileClosing;
            return;
        }
        bool empty = true;
        for (const char* name : kMonitorValueLabels) empty = empty && Label(name)->text().isEmpty();
        shown.push_back({status, Label("LabelState")->text(), StatusPanelText(1), StateImage(),
                         Widget("TabSheetCtrl")->isEnabled(), Widget("ButtonWriteSetup")->isEnabled(), empty});
    }
    void ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) override {
        ++states;
        monitor::MonitorWindow::ShowState(regs);
    }
    void ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount]) override {
        ++setups;
        monitor::MonitorWindow::ShowSetup(regs);
    }
    void ShowWriteResult(bool ok, const device::Task& task) override {
        (ok ? writesOk : writesFailed)++;
        monitor::MonitorWindow::ShowWriteResult(ok, task);
    }
    void QueueWrite(std::uint16_t reg, std::uint32_t value) override {
        queued.push_back({false, reg, static_cast<std::uint16_t>(value)});
        monitor::MonitorWindow::QueueWrite(reg, value);
    }
    void QueueReadSetup() override {
        queued.push_back({true, 0, 0});
        monitor::MonitorWindow::QueueReadSetup();
    }

    transport::LinkStatus LastStatus() const { return shown.empty() ? transport::LinkStatus::kNone : shown.back().status; }
    int Count(transport::LinkStatus status) const {
        int n = 0;
        for (const Shown& s : shown) n += s.status == status;
        return n;
    }

    template <class W = QWidget>
    W* Widget(const char* name) const {
        W* w = findChild<W*>(QString::fromLatin1(name));
        if (!w) ADD_FAILURE() << "no control " << name;
        return w;
    }
    QLabel* Label(const char* name) const { return Widget<QLabel>(name); }
    QLineEdit* Edit(const char* name) const { return Widget<QLineEdit>(name); }
    monitor::IndicatorLamp* Shape(const char* name) const { return Widget<monitor::IndicatorLamp>(name); }
    void Click(const char* button) const { Widget<QAbstractButton>(button)->click(); }

    std::vector<Shown> shown;
    std::vector<Queued> queued;
    int states = 0;
    int setups = 0;
    int writesOk = 0;
    int writesFailed = 0;
    int statusesWhileClosing = 0;
};

// Closes every modal window that comes up, one at a time, and keeps its
// caption and text: how a test sees the message boxes a window shows
// without blocking on them.
class ModalCloser {
public:
    struct Box {
        QString caption;
        QString text;  // the message window's text panel, when there is one
    };

    static constexpr int kGiveUpMs = 10000;

    ModalCloser() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            // A box closed here is gone before the next one comes, which may
            // then stand at the same address: the guarded pointer lets go.
            if (modal == handled_.data()) {
                // One that will not close fails the test instead of hanging it.
                if (since_.elapsed() > kGiveUpMs) {
                    ADD_FAILURE() << "a modal window did not close: " << modal->windowTitle().toStdString();
                    modal->hide();
                }
                return;
            }
            handled_ = modal;
            since_.start();
            const auto* panel = modal->findChild<QLabel*>(QStringLiteral("Panel1"));
            boxes.push_back({modal->windowTitle(), panel ? panel->text() : QString()});
            modal->close();
        });
        poll_.start(5);
    }

    std::vector<Box> boxes;

private:
    QTimer poll_;
    QPointer<QWidget> handled_;
    QElapsedTimer since_;
};

class MonitorWindowTest : public ::testing::Test {
protected:
    // Generous: a connection comes up in well under a second.
    static constexpr int kWaitMs = 15000;

    void SetUp() override {
        QtApp();
        // Figures as in the C locale, whatever the machine's: "15.0", "0.600 с"
        // (the window and the journal take the separator from LC_NUMERIC).
        QLocale::setDefault(QLocale::c());
        qputenv("LC_ALL", "C.UTF-8");
        shell::InstallScreenMonitorSource();
        dispatcher = shell::InstallQtSyncDispatcher();
        roots = std::make_unique<ScopedFolderRoots>(dir.path());
        std::filesystem::create_directories(DataFolder());
    }
    void TearDown() override {
        window.reset();
        settings::CloseIniFile();
        settings::DataDir.clear();
        sim.reset();
        dispatcher.reset();
        roots.reset();
        settings::SetMonitorSource(nullptr);
    }

    std::string DataFolder() const { return dir.path() + "/share/Brenvolt/"; }
    std::string SettingsText() const { return dir.read("share/Brenvolt/Brenvolt.ini"); }

    // Three controllers on one loopback line: 1, 5 and 9, serials 21050041..43.
    void StartLineOfThree() {
        sim::SimulatorConfig config;
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        config.address = 1;
        config.serialNumber = 21050041;
        config.moreAddresses = {5, 9};
        sim = std::make_unique<sim::Simulator>(std::move(config));
        ASSERT_TRUE(sim->Start()) << sim->LastError();
    }

    // The settings file the window starts from; `port` is the [Port] body.
    void WriteSettings(const std::string& port, int slave = 1) {
        char setup[160];
        std::snprintf(setup, sizeof setup,
                      "[SETUP]\r\nSlave=%d\r\nLocalNetInterface=127.0.0.1\r\nAnimation=0\r\n", slave);
        dir.write("share/Brenvolt/Brenvolt.ini", "[Port]\r\n" + port + setup);
    }
    static std::string TcpPort(std::uint16_t port) {
        return "Type=2\r\nTcpAdr=127.0.0.1\r\nTcpPort=" + std::to_string(port) + "\r\nTimeout=300\r\n";
    }

    // A stand-in controller on a loopback port with these faults.
    void StartSim(const std::vector<std::string>& faults = {}) {
        sim::SimulatorConfig config;
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        for (const std::string& f : faults) {
            std::string error;
            ASSERT_TRUE(config.faults.Add(f, error)) << error;
        }
        sim = std::make_unique<sim::Simulator>(std::move(config));
        ASSERT_TRUE(sim->Start()) << sim->LastError();
    }

    // The window on a fresh controller, shown and connected.
    void OpenConnected(const std::vector<std::string>& faults = {}) {
        StartSim(faults);
        WriteSettings(TcpPort(sim->TcpPort()));
        Open();
        ASSERT_TRUE(UntilSetupShown());
    }

    void Open() {
        window = std::make_unique<RecordingMonitorWindow>();
        window->show();
    }

    // Bounded waits that keep the event loop (and so the thread's reports) going.
    static bool Until(const std::function<bool()>& done, int ms = kWaitMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
        return true;
    }
    bool UntilSetupShown() {
        return Until([this] { return window->LastStatus() == transport::LinkStatus::kConnected && window->SetupKnown(); });
    }
    // Keeps the event loop going for `ms`, for what must not happen meanwhile.
    static void Pump(int ms) { Until([] { return false; }, ms); }
    bool UntilText(const char* label, const QString& text, int ms = kWaitMs) {
        return Until([&] { return window->Label(label)->text() == text; }, ms);
    }

    TempDir dir;
    std::unique_ptr<ScopedFolderRoots> roots;
    std::unique_ptr<shell::QtSyncDispatcher> dispatcher;
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<RecordingMonitorWindow> window;
};

}  // namespace testsupport
