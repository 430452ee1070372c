// The programs themselves, run as a user runs them on an X11 desktop with a
// window manager: the main window reopens where it was closed, maximised
// when it was; closing it ends the process whatever else is open; a stop
// signal closes it the normal way, settings saved; the menus open by their
// letters in the Russian and a Latin keyboard layout.
#include <gtest/gtest.h>

#include <signal.h>

#include <QRect>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/temp_dir.h"
#include "support/x11_app.h"

namespace {

using testsupport::RunTool;
using testsupport::ServerGeometry;
using testsupport::X11;

const auto& g_session = X11();  // started before the first test

struct ProgramKind {
    const char* program;   // path below the build folder
    const char* folder;    // its data folder's name
    const char* ini;       // its settings file
    const char* section;   // its main window's section
};
const ProgramKind kBrenvolt{"monitor/brenvolt", "Brenvolt", "Brenvolt.ini", "FormMainBrenvolt"};

class ProgramsX11 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(X11().Error().empty()) << X11().Error(); }

    std::vector<std::string> Env() const {
        const std::string home = dir.path();
        return X11().Session().Env({{"HOME", home},
                                    {"XDG_DATA_HOME", home + "/data"},
                                    {"XDG_CONFIG_HOME", home + "/config"},
                                    {"XDG_RUNTIME_DIR", home + "/run"}});
    }

    // The settings file, wherever the program keeps it below the private home.
    std::optional<std::string> Settings(const ProgramKind& kind) const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (e.path().filename() == kind.ini) return dir.read(std::filesystem::relative(e.path(), dir.path()).string());
        }
        return std::nullopt;
    }

    void SeedSettings(const ProgramKind& kind, const std::string& text) {
        std::filesystem::create_directories(dir.path() + "/data/" + kind.folder);
        dir.write(std::string("data/") + kind.folder + "/" + kind.ini, text);
    }

    bool Start(testsupport::ChildProgram& child, const ProgramKind& kind) {
        std::filesystem::create_directories(dir.path() + "/run");
        std::filesystem::permissions(dir.path() + "/run", std::filesystem::perms::owner_all);
        return child.Start({std::string(BRENVOLT_BINARY_DIR) + "/" + kind.program}, Env(), -2);
    }

    // The program's visible top-level windows named `title` (a regular
    // expression), once there is one.
    // Bounded in time, not in tries: on a busy machine a start and every
    // xdotool run take longer.
    std::optional<unsigned long> FindWindow(pid_t pid, const std::string& title) const {
        const std::uint32_t start = platform::TickCount();
        for (int i = 0; i < 1000 && platform::TicksSince(start) < 30000; ++i) {
            const auto out = RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", title},
                                     X11().Session().Env(), 3000);
            if (out && !out->empty()) return std::stoul(*out);
            platform::SleepMs(100);
        }
        return std::nullopt;
    }

    // Once the window manager has framed `window` (it tells the frame's
    // extents when it takes the window on) and put it where it goes: the
    // window's place, read until two reads agree. The last read, if any.
    static std::optional<QRect> Settled(unsigned long window) {
        const std::uint32_t start = platform::TickCount();
        std::optional<QRect> last;
        for (int i = 0; i < 200 && platform::TicksSince(start) < 10000; ++i) {
            if (testsupport::ServerFrame(window)) {
                const auto now = ServerGeometry(window);
                if (now && last && *now == *last) return now;
                last = now;
            }
            platform::SleepMs(50);
        }
        return last;
    }

    // Keys typed on the keyboard (XTEST) into `window`, made active first.
    bool Type(unsigned long window, const std::string& keys) const {
        return RunTool({"xdotool", "windowactivate", "--sync", std::to_string(window), "key", "--clearmodifiers", keys},
                       X11().Session().Env(), 5000)
            .has_value();
    }

    static int Key(const std::string& ini, const std::string& section, const std::string& key) {
        std::smatch m;
        const std::regex re("\\[" + section + "\\][^\\[]*?" + key + "=(-?\\d+)");
        return std::regex_search(ini, m, re) ? std::stoi(m[1].str()) : -99999;
    }

    testsupport::TempDir dir;
};

const char kMainTitle[] = "БРЕНВОЛЬТ|Обновление ПО";

TEST_F(ProgramsX11, MainWindowReopensWhereAndAsLargeAsItWasClosed) {
    // The updater keeps its settings in the machine-wide folder, out of a
    // test's reach; its window's bounds are the dialogs' (dialog_bounds_test).
    for (const ProgramKind* kind : {&kBrenvolt}) {
        SCOPED_TRACE(kind->program);
        const QRect seed(173, 141, 1001, 757);
        SeedSettings(*kind, std::string("[") + kind->section + "]\r\nLeft=173\r\nTop=141\r\nWidth=1001\r\nHeight=757\r\n");
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            testsupport::ChildProgram child;
            ASSERT_TRUE(Start(child, *kind));
            const auto window = FindWindow(child.Pid(), kMainTitle);
            ASSERT_TRUE(window.has_value());
            EXPECT_EQ(Settled(*window), seed) << "where the X server has it";
            ASSERT_TRUE(Type(*window, "alt+F4"));  // the window manager's close
            ASSERT_TRUE(child.Wait(10000).has_value());
            const auto ini = Settings(*kind);
            ASSERT_TRUE(ini.has_value());
            EXPECT_EQ(QRect(Key(*ini, kind->section, "Left"), Key(*ini, kind->section, "Top"),
                            Key(*ini, kind->section, "Width"), Key(*ini, kind->section, "Height")),
                      seed)
                << *ini;
        }
    }
}

TEST_F(ProgramsX11, AMaximisedMainWindowReopensMaximised) {
    SeedSettings(kBrenvolt, "[FormMainBrenvolt]\r\nLeft=173\r\nTop=141\r\nWidth=1001\r\nHeight=757\r\nMaximized=1\r\n");
    for (int round = 0; round < 2; ++round) {
        testsupport::ChildProgram child;
        ASSERT_TRUE(Start(child, kBrenvolt));
        const auto window = FindWindow(child.Pid(), kMainTitle);
        ASSERT_TRUE(window.has_value());
        Settled(*window);
        const auto state = RunTool({"xprop", "-id", std::to_string(*window), "_NET_WM_STATE"}, X11().Session().Env());
        ASSERT_TRUE(state.has_value());
        EXPECT_NE(state->find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << *state;
        ASSERT_TRUE(Type(*window, "alt+F4"));
        ASSERT_TRUE(child.Wait(10000).has_value());
        const auto ini = Settings(kBrenvolt);
        ASSERT_TRUE(ini.has_value());
        EXPECT_EQ(Key(*ini, "FormMainBrenvolt", "Maximized"), 1);
        // The normal bounds, for when the user restores it.
        EXPECT_EQ(QRect(Key(*ini, "FormMainBrenvolt", "Left"), Key(*ini, "FormMainBrenvolt", "Top"),
                        Key(*ini, "FormMainBrenvolt", "Width"), Key(*ini, "FormMainBrenvolt", "Height")),
                  QRect(173, 141, 1001, 757))
            << *ini;
    }
}

TEST_F(ProgramsX11, ClosingTheMainWindowEndsTheProcessWithTheDebugWindowOpen) {
    for (const char* how : {"alt+F4", "menu"}) {
        SCOPED_TRACE(how);
        testsupport::ChildProgram child;
        ASSERT_TRUE(Start(child, kBrenvolt));
        const auto window = FindWindow(child.Pid(), kMainTitle);
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(Type(*window, "ctrl+shift+d"));
        ASSERT_TRUE(FindWindow(child.Pid(), "Окно отладки").has_value()) << "the debug window is open";
        const std::uint32_t start = platform::TickCount();
        if (std::string(how) == "menu") {
            // "Файл" is the menu bar's first menu, "Выход" its last item.
            ASSERT_TRUE(RunTool({"xdotool", "mousemove", "--window", std::to_string(*window), "18", "10", "click", "1"},
                                X11().Session().Env()));
            platform::SleepMs(300);
            ASSERT_TRUE(RunTool({"xdotool", "key", "Up", "Return"}, X11().Session().Env()));
        } else {
            ASSERT_TRUE(Type(*window, "alt+F4"));
        }
        const auto status = child.Wait(5000);
        ASSERT_TRUE(status.has_value()) << "the process outlived its main window";
        EXPECT_EQ(*status, 0);
        EXPECT_LE(platform::TicksSince(start), 2000u);
    }
}

// Alt and a menu's underlined (Cyrillic) letter by the key that carries it,
// in the Russian layout and in a Latin one: the key of "Ф" opens "Файл", the
// key of "В" then picks "Выход" and the program ends.
TEST_F(ProgramsX11, MenuLettersOpenTheMenusInTheRussianAndTheLatinLayout) {
    const struct {
        const char* layout;
        const char* open;  // xdotool's name for the key of "Ф" in that layout
        const char* pick;  // and of "В"
    } cases[] = {{"ru", "alt+Cyrillic_ef", "Cyrillic_ve"}, {"us", "alt+a", "d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(RunTool({"setxkbmap", "-layout", c.layout}, X11().Session().Env()).has_value())
            << "is x11-xkb-utils installed?";
        testsupport::ChildProgram child;
        ASSERT_TRUE(Start(child, kBrenvolt));
        const auto window = FindWindow(child.Pid(), kMainTitle);
        ASSERT_TRUE(window.has_value());
        Settled(*window);
        ASSERT_TRUE(Type(*window, c.open));
        platform::SleepMs(500);
        ASSERT_TRUE(RunTool({"xdotool", "key", c.pick}, X11().Session().Env()).has_value());
        const auto status = child.Wait(5000);
        EXPECT_TRUE(status.has_value()) << "the menu did not open, or its item was not picked";
    }
    RunTool({"setxkbmap", "-layout", "us"}, X11().Session().Env());
}

TEST_F(ProgramsX11, AStopSignalClosesTheWindowTheNormalWayAndEndsTheProcess) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove_all(dir.path() + "/data");
        testsupport::ChildProgram child;
        ASSERT_TRUE(Start(child, kBrenvolt));
        const auto window = FindWindow(child.Pid(), kMainTitle);
        ASSERT_TRUE(window.has_value());
        const auto geometry = Settled(*window);  // framed, skinned and laid out
        ASSERT_TRUE(geometry.has_value());
        const auto before = Settings(kBrenvolt);
        EXPECT_TRUE(!before || before->find("[FormMainBrenvolt]") == std::string::npos) << "a first start";
        child.Signal(sig);
        const auto status = child.Wait(5000);
        ASSERT_TRUE(status.has_value()) << "the process did not end";
        EXPECT_EQ(*status, 0);
        const auto ini = Settings(kBrenvolt);
        ASSERT_TRUE(ini.has_value()) << "the settings were not saved";
        EXPECT_EQ(Key(*ini, "FormMainBrenvolt", "Left"), geometry->x()) << *ini;
        EXPECT_EQ(Key(*ini, "FormMainBrenvolt", "Height"), geometry->height()) << *ini;
        EXPECT_NE(ini->find("SkinName="), std::string::npos);
    }
}

}  // namespace
