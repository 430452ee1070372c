// The monitor in a desktop's notification area, run as a user runs it: a
// real tray (trayer, an XEmbed tray host) that is there from the start or
// comes later, and none at all. With "KeepInTray" the close box hides the
// window while a leak runs and the process goes on; the tray's "Выход" ends
// it; a tray that goes away gives the window back. Without a tray the close
// box during a leak asks first. A leak asks for the taskbar's attention on
// the minimised main window, also while the debug window has the focus. A
// real notification server (dunst, on a private session bus) shows one
// notification for a growing leak and takes it back when the alarm is over.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/qt_app.h"
#include "support/session_bus.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/x11_app.h"

namespace {

using testsupport::RunTool;
using testsupport::X11;

const auto& g_session = X11();  // started before the first test

const QString kShots = QStringLiteral(BRENVOLT_BINARY_DIR "/screenshots/x11");

class TrayX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(X11().Error().empty()) << X11().Error();
        ASSERT_TRUE(controller.StartControlled({"--tcp", "0"})) << controller.Line();
    }
    void TearDown() override {
        program.Kill();
        tray.Kill();
        controller.Stop();
    }

    std::vector<std::string> Env() const {
        const std::string home = dir.path();
        return X11().Session().Env({{"HOME", home},
                                    {"XDG_DATA_HOME", home + "/data"},
                                    {"XDG_CONFIG_HOME", home + "/config"},
                                    {"XDG_RUNTIME_DIR", home + "/run"},
                                    // Without a bus of the test's own, none: Qt's tray is then the X11 one.
                                    {"DBUS_SESSION_BUS_ADDRESS", busAddress.empty() ? "unix:path=" + home + "/no-bus"
                                                                                    : busAddress}});
    }

    void StartMonitor() {
        std::filesystem::create_directories(dir.path() + "/data/Brenvolt");
        dir.write("data/Brenvolt/Brenvolt.ini",
                  "[Port]\r\nType=2\r\nTcpAdr=127.0.0.1\r\nTcpPort=" + std::to_string(controller.TcpPort()) +
                      "\r\nTimeout=300\r\n[SETUP]\r\nSlave=1\r\nLocalNetInterface=127.0.0.1\r\nAnimation=0\r\n"
                      "KeepInTray=1\r\n");
        std::filesystem::create_directories(dir.path() + "/run");
        std::filesystem::permissions(dir.path() + "/run", std::filesystem::perms::owner_all);
        ASSERT_TRUE(program.Start({std::string(BRENVOLT_BINARY_DIR) + "/monitor/brenvolt"}, Env(), -2));
        ASSERT_TRUE(MainWindow().has_value()) << "the main window came up";
    }
    void StartTray() {
        ASSERT_TRUE(tray.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                "24", "--transparent", "false"},
                               X11().Session().Env(), -2))
            << "is the trayer package installed?";
    }
    void Console(const std::string& command) { ASSERT_EQ(controller.Command(command), "ok") << command; }

    // The first visible window of the monitor named `title`, once there is
    // one within `ms`.
    std::optional<unsigned long> Window(const std::string& title, unsigned ms = 10000) const {
        const std::regex name(title);
        const std::uint32_t start = platform::TickCount();
        do {
            // xdotool's --name is not applied together with --pid: the names
            // are matched here.
            const auto out = RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.Pid())},
                                     X11().Session().Env(), 3000);
            std::istringstream ids(out.value_or(""));
            for (std::string id; std::getline(ids, id);) {
                const auto shown = RunTool({"xdotool", "getwindowname", id}, X11().Session().Env(), 3000);
                if (shown && std::regex_search(*shown, name)) return std::stoul(id);
            }
            platform::SleepMs(100);
        } while (platform::TicksSince(start) < ms);
        return std::nullopt;
    }
    std::optional<unsigned long> MainWindow(unsigned ms = 10000) const { return Window("БРЕНВОЛЬТ", ms); }
    // The icon docked in the tray: the program's only other visible window.
    std::optional<unsigned long> TrayIcon(unsigned ms = 10000) const { return Window("^Brenvolt\n?$", ms); }

    bool Keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> args{"xdotool", "key", "--clearmodifiers"};
        args.insert(args.end(), keys.begin(), keys.end());
        return RunTool(args, X11().Session().Env(), 5000).has_value();
    }
    // The window manager's close (Alt+F4) on the main window.
    bool CloseBox(unsigned long window) const {
        return RunTool({"xdotool", "windowactivate", "--sync", std::to_string(window), "key", "--clearmodifiers",
                        "alt+F4"},
                       X11().Session().Env(), 5000)
            .has_value();
    }
    // The tray icon's menu, an item picked by keys ("Up" is the last, "Выход").
    bool TrayMenu(const std::vector<std::string>& keys) const {
        const auto icon = TrayIcon(3000);
        if (!icon) return false;
        if (!RunTool({"xdotool", "mousemove", "--window", std::to_string(*icon), "11", "11", "click", "3"},
                     X11().Session().Env(), 5000))
            return false;
        platform::SleepMs(500);
        std::vector<std::string> all = keys;
        all.push_back("Return");
        return Keys(all);
    }
    bool Alive() { return !program.Wait(0).has_value(); }

    // The whole screen, for a reviewer to look at.
    void Shot(const QString& name) {
        testsupport::QtApp();
        QDir().mkpath(kShots);
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        EXPECT_TRUE(image.save(kShots + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    testsupport::TempDir dir;
    std::string busAddress;
    SimProcess controller;
    testsupport::ChildProgram program;
    testsupport::ChildProgram tray;
};

TEST_F(TrayX11, WithKeepInTrayTheCloseBoxHidesDuringALeakAndTheTraysExitEnds) {
    // A tray that is there first, and one that comes after the program.
    for (const bool trayFirst : {true, false}) {
        SCOPED_TRACE(trayFirst ? "tray first" : "tray later");
        if (trayFirst) StartTray();
        StartMonitor();
        if (!trayFirst) {
            platform::SleepMs(1000);
            StartTray();
        }
        ASSERT_TRUE(TrayIcon().has_value()) << "the icon docked in the tray";
        Console("trip 1");
        platform::SleepMs(1500);  // the leak is shown
        const auto window = MainWindow();
        ASSERT_TRUE(window.has_value());
        if (trayFirst) Shot(QStringLiteral("tray-leak"));

        ASSERT_TRUE(CloseBox(*window));
        platform::SleepMs(1500);
        ASSERT_TRUE(Alive()) << "the close box ended the program";
        EXPECT_FALSE(MainWindow(0).has_value()) << "the window is hidden";
        EXPECT_TRUE(TrayIcon(0).has_value()) << "the icon stays";
        Shot(trayFirst ? QStringLiteral("tray-hidden") : QStringLiteral("tray-later-hidden"));

        // "Выход" during the leak asks first; "Нет" (Esc) keeps monitoring.
        ASSERT_TRUE(TrayMenu({"Up"}));
        ASSERT_TRUE(Window("^Внимание\n?$", 5000).has_value()) << "the question came";
        if (trayFirst) Shot(QStringLiteral("tray-exit-question"));
        ASSERT_TRUE(Keys({"Escape"}));
        platform::SleepMs(800);
        ASSERT_TRUE(Alive());

        // The tray's "Остановить аварию" (second item), the water gone; then
        // "Выход" ends the program without a question.
        Console("clear 1");
        ASSERT_TRUE(TrayMenu({"Down", "Down"}));
        platform::SleepMs(2000);
        ASSERT_TRUE(TrayMenu({"Up"}));
        const auto status = program.Wait(5000);
        ASSERT_TRUE(status.has_value()) << "\"Выход\" did not end the program";
        EXPECT_EQ(*status, 0);
        tray.Kill();
    }
}

TEST_F(TrayX11, ATrayThatGoesAwayGivesTheHiddenWindowBack) {
    StartTray();
    StartMonitor();
    ASSERT_TRUE(TrayIcon().has_value());
    const auto window = MainWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(CloseBox(*window));
    platform::SleepMs(1000);
    ASSERT_TRUE(Alive());
    ASSERT_FALSE(MainWindow(0).has_value());
    tray.Kill();
    EXPECT_TRUE(MainWindow(5000).has_value()) << "out of the user's reach while it runs on";
    // Without a tray the close box closes.
    ASSERT_TRUE(CloseBox(*MainWindow()));
    const auto status = program.Wait(5000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// A stop signal (a shutdown, kill) ends the program in the tray the normal
// way: the window's bounds are saved, as after "Выход".
TEST_F(TrayX11, AStopSignalEndsTheProgramKeptInTheTrayAndSavesItsSettings) {
    StartTray();
    StartMonitor();
    ASSERT_TRUE(TrayIcon().has_value());
    ASSERT_TRUE(CloseBox(*MainWindow()));
    platform::SleepMs(1000);
    ASSERT_TRUE(Alive());
    program.Signal(SIGTERM);
    const auto status = program.Wait(5000);
    ASSERT_TRUE(status.has_value()) << "the program in the tray outlived SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(dir.read("data/Brenvolt/Brenvolt.ini").find("[FormMainBrenvolt]"), std::string::npos)
        << "the window's bounds were not saved";
}

TEST_F(TrayX11, WithoutATrayTheCloseBoxAsksDuringALeak) {
    StartMonitor();
    Console("trip 1");
    platform::SleepMs(1500);
    const auto window = MainWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(CloseBox(*window));
    ASSERT_TRUE(Window("^Внимание\n?$", 5000).has_value()) << "the question came";
    Shot(QStringLiteral("no-tray-close-question"));
    // "Нет" is the answer Enter gives.
    ASSERT_TRUE(Keys({"Return"}));
    platform::SleepMs(800);
    ASSERT_TRUE(Alive());
    EXPECT_TRUE(MainWindow(0).has_value());
}

TEST_F(TrayX11, ALeakAsksAttentionOnTheMainWindowWhileTheDebugWindowHasTheFocus) {
    StartMonitor();
    const auto window = MainWindow();
    ASSERT_TRUE(window.has_value());
    platform::SleepMs(1000);  // connected
    ASSERT_TRUE(RunTool({"xdotool", "windowactivate", "--sync", std::to_string(*window), "key", "--clearmodifiers",
                         "ctrl+shift+d"},
                        X11().Session().Env(), 5000));
    const auto debug = Window("Окно отладки", 5000);
    ASSERT_TRUE(debug.has_value());
    ASSERT_TRUE(RunTool({"xdotool", "windowminimize", "--sync", std::to_string(*window)}, X11().Session().Env(), 5000));
    // The debug window in front with the focus, as the user left it.
    RunTool({"xdotool", "windowactivate", std::to_string(*debug)}, X11().Session().Env(), 5000);
    platform::SleepMs(500);
    Console("trip 1");
    std::string state;
    const std::uint32_t start = platform::TickCount();
    while (platform::TicksSince(start) < 5000 && state.find("_NET_WM_STATE_DEMANDS_ATTENTION") == std::string::npos) {
        platform::SleepMs(200);
        state = RunTool({"xprop", "-id", std::to_string(*window), "_NET_WM_STATE"}, X11().Session().Env()).value_or("");
    }
    EXPECT_NE(state.find("_NET_WM_STATE_DEMANDS_ATTENTION"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << "still minimised: " << state;
}

TEST_F(TrayX11, ARealNotificationServerShowsOneNotificationPerLeakAndLosesItWhenTheAlarmEnds) {
    testsupport::TempDir busFolder;
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Start(busFolder.path())) << bus.Error();
    busAddress = bus.Address();
    testsupport::ChildProgram dunst;
    const auto env = X11().Session().Env({{"DBUS_SESSION_BUS_ADDRESS", busAddress}});
    ASSERT_TRUE(dunst.Start({"dunst"}, env, -2)) << "is the dunst package installed?";
    const auto count = [&](const char* which) {
        const auto out = RunTool({"dunstctl", "count", which}, env, 3000);
        return out ? std::atoi(out->c_str()) : -1;
    };
    const auto until = [&](const std::function<bool()>& done) {
        const std::uint32_t start = platform::TickCount();
        while (!done() && platform::TicksSince(start) < 8000) platform::SleepMs(200);
        return done();
    };
    ASSERT_TRUE(until([&] { return count("displayed") == 0; })) << "dunst answers";
    StartTray();
    StartMonitor();
    platform::SleepMs(1500);  // connected
    Console("trip 1");
    ASSERT_TRUE(until([&] { return count("displayed") == 1; }));
    Console("trip 2");
    platform::SleepMs(1500);
    EXPECT_EQ(count("displayed"), 1) << "the alarm's notification replaced in place, not a second one";
    Shot(QStringLiteral("dunst-leak"));

    // The water gone, the alarm stopped from the tray's menu: the alarm's
    // notification is withdrawn (into dunst's history), "Авария снята" shows.
    Console("clear 1");
    Console("clear 2");
    ASSERT_TRUE(TrayMenu({"Down", "Down"}));
    ASSERT_TRUE(until([&] { return count("history") >= 1; })) << "the alarm's notification was not withdrawn";
    EXPECT_EQ(count("displayed"), 1);
    const auto history = RunTool({"dunstctl", "history"}, env, 3000);
    ASSERT_TRUE(history.has_value());
    EXPECT_NE(history->find("Авария: протечка"), std::string::npos) << *history;
    platform::SleepMs(300);
    Shot(QStringLiteral("dunst-cleared"));
    dunst.Kill();
}

}  // namespace
