// The start and close sequence of a window with a worker thread: settings
// read before the thread starts, everything saved before it stops, and a
// report the thread is sending when the window closes served, not stuck.
#include "shell/worker_window_lifecycle.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "settings/data_dir.h"
#include "settings/ini_store.h"
#include "shell/qt_sync_dispatcher.h"
#include "shell/skin_manager.h"
#include "shell/widget_bounds.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace {

// A thread without a link: it reports "not used" once, in a synchronised
// call, and waits to be stopped.
class IdleThread final : public transport::LinkThread {
public:
    // What each IdleThread leaves for the checks: every status it was shown, whether all arrived
    // on the GUI thread, and how many instances exist now.
    struct Log {
        std::vector<transport::LinkStatus> statuses;
        bool allOnGui = true;
        int alive = 0;
    };
    // Default link settings, log name "Test.log" and no reply check; each construction counts one
    // more live thread.
    explicit IdleThread(Log& log) : transport::LinkThread(transport::LinkSettings{}, "Test.log", transport::DeviceLink::ReplyCheck::None), log_(log) {
        ++log_.alive;
    }
    ~IdleThread() override {
        // The thread is stopped before the count drops, so alive reaching 0 means every thread was
        // both stopped and destroyed.
        TerminateAndWait();
        --log_.alive;
    }

protected:
    void Work() override {}
    void ShowStatus(transport::LinkStatus status) override {
        log_.statuses.push_back(status);
        // allOnGui stays true only if every status arrived on the thread that built the object.
        log_.allOnGui = log_.allOnGui && std::this_thread::get_id() == gui_;
    }
    void ShowDebugText(const std::string&) override {}

private:
    Log& log_;
    // Captured at construction, which the factory does on the GUI thread.
    const std::thread::id gui_ = std::this_thread::get_id();  // made on the GUI thread
};

class WorkerWindowLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Qt application must exist before the widget below is made.
        testsupport::QtApp();
        dispatcher = shell::InstallQtSyncDispatcher();
        settings::DataDir = dir.path() + "/";
        // The local interface written here is what the first test expects the thread to receive.
        dir.write("Brenvolt.ini", "[SETUP]\r\nLocalNetInterface=127.0.0.5\r\n");
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("FormLifecycle"));
        skins = std::make_unique<shell::SkinManager>(settings::Program::Brenvolt);
    }
    void TearDown() override {
        // Torn down in reverse: the lifecycle uses the window and the skin manager, so it goes
        // first, and the settings file is closed before the data folder is cleared.
        lifecycle.reset();
        skins.reset();
        window.reset();
        settings::CloseIniFile();
        settings::DataDir.clear();
        dispatcher.reset();
    }

    void Make() {
        // Every thread the lifecycle asks for is counted in made and logs into log.
        lifecycle = std::make_unique<shell::WorkerWindowLifecycle>(window.get(), settings::Program::Brenvolt, *skins, [this] {
            ++made;
            return std::make_unique<IdleThread>(log);
        });
    }

    testsupport::TempDir dir;
    std::unique_ptr<shell::QtSyncDispatcher> dispatcher;
    std::unique_ptr<QWidget> window;  // made once the application is there
    std::unique_ptr<shell::SkinManager> skins;
    IdleThread::Log log;
    int made = 0;
    std::unique_ptr<shell::WorkerWindowLifecycle> lifecycle;
};

TEST_F(WorkerWindowLifecycleTest, CreateReadsTheSettingsBeforeTheThreadStartsOnThem) {
    Make();
    bool settingsOpen = false;
    int madeBefore = -1;
    // The callback runs inside Create; it records whether the settings are open and how many
    // threads exist by then.
    lifecycle->Create([&] {
        settingsOpen = settings::IniFile != nullptr;
        madeBefore = made;
    });
    EXPECT_TRUE(settingsOpen);
    EXPECT_EQ(madeBefore, 0) << "the window's settings come before its thread";
    ASSERT_NE(lifecycle->Thread(), nullptr);
    // The value from Brenvolt.ini reached the thread, so the settings were read before it was
    // made.
    EXPECT_EQ(lifecycle->Thread()->localInterface, "127.0.0.5");
    EXPECT_FALSE(lifecycle->Closing());
}

TEST_F(WorkerWindowLifecycleTest, CloseSavesEverythingThenStopsTheThreadServingItsReport) {
    Make();
    lifecycle->Create({});
    // No event loop runs before the close: the thread's first report can
    // only be served by the wait for its end.
    bool closingWhileSaving = false, threadWhileSaving = false, settingsWhileSaving = false;
    // The save callback still sees the window closing, the thread alive and the settings open; it
    // writes a value to show the file is saved after it.
    lifecycle->Close([&] {
        closingWhileSaving = lifecycle->Closing();
        threadWhileSaving = lifecycle->Thread() != nullptr;
        settingsWhileSaving = settings::IniFile != nullptr;
        settings::IniFile->WriteInteger("SETUP", "Slave", 7);
    });
    EXPECT_TRUE(closingWhileSaving);
    EXPECT_TRUE(threadWhileSaving) << "the thread is stopped last";
    EXPECT_TRUE(settingsWhileSaving);
    EXPECT_EQ(lifecycle->Thread(), nullptr);
    // After Close the thread is destroyed, its single kNotUsed report was delivered on the GUI
    // thread, and the settings file is closed.
    EXPECT_EQ(log.alive, 0);
    EXPECT_EQ(log.statuses, std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed});
    EXPECT_TRUE(log.allOnGui);
    EXPECT_EQ(settings::IniFile, nullptr);
    const std::string saved = dir.read("Brenvolt.ini");
    EXPECT_NE(saved.find("Slave=7"), std::string::npos);
    // Close also saves the window's own section, named after its object name, and the skin
    // settings.
    EXPECT_NE(saved.find("[FormLifecycle]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[Skin]"), std::string::npos) << saved;
}

TEST_F(WorkerWindowLifecycleTest, ARestartReplacesTheThreadAndEndLeavesTheSettingsOpen) {
    Make();
    lifecycle->Create({});
    // A restart makes a second thread through the factory; StartThread returns true once it runs.
    ASSERT_TRUE(lifecycle->StartThread());
    EXPECT_EQ(made, 2);
    EXPECT_EQ(log.alive, 1) << "the old thread ends before the new one runs";
    EXPECT_NE(lifecycle->Thread(), nullptr);
    // A window that goes without a close: the thread stops, nothing is saved.
    lifecycle->End();
    // End marks the lifecycle closing and stops the thread, but neither saves the window section
    // nor closes the settings.
    EXPECT_TRUE(lifecycle->Closing());
    EXPECT_EQ(lifecycle->Thread(), nullptr);
    EXPECT_EQ(log.alive, 0);
    EXPECT_NE(settings::IniFile, nullptr);
    EXPECT_EQ(dir.read("Brenvolt.ini").find("[FormLifecycle]"), std::string::npos);
}

TEST_F(WorkerWindowLifecycleTest, AThreadTheSystemRefusesIsNotKept) {
    bool refuse = true;
    // The optional starter decides whether a made thread runs; while refuse is true it reports
    // failure without starting it.
    lifecycle = std::make_unique<shell::WorkerWindowLifecycle>(
        window.get(), settings::Program::Brenvolt, *skins, [this] { return std::make_unique<IdleThread>(log); },
        [&refuse](transport::LinkThread& t) { return !refuse && t.Start(); });
    lifecycle->Create({});
    // A refused thread is destroyed at once rather than kept as Thread().
    EXPECT_EQ(lifecycle->Thread(), nullptr);
    EXPECT_EQ(log.alive, 0);
    refuse = false;
    EXPECT_TRUE(lifecycle->StartThread());
    EXPECT_NE(lifecycle->Thread(), nullptr);
    lifecycle->Close();
    EXPECT_EQ(log.alive, 0);
}

TEST_F(WorkerWindowLifecycleTest, ShowPutsTheWindowAtTheBoundsTheCloseSaved) {
    Make();
    lifecycle->Create({});
    // Bounds() holds the rectangle that Close saves under the window's object name.
    lifecycle->Bounds()->SetRect(QRect(40, 50, 333, 222));
    lifecycle->Close();

    QWidget again;
    again.setObjectName(QStringLiteral("FormLifecycle"));
    again.resize(100, 100);
    // A second window with the same object name, sized 100 by 100, reads those bounds back.
    shell::WorkerWindowLifecycle second(&again, settings::Program::Brenvolt, *skins, [this] { return std::make_unique<IdleThread>(log); });
    second.Create({});
    second.Show();
    EXPECT_EQ(again.size(), QSize(333, 222));
    second.Close();
}

}  // namespace
