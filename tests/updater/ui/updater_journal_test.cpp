// The updater window keeps its journal: an update made through the window,
// the checksum asked for and the application started leave their events in
// journal.sqlite in the updater's data folder.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "journal/journal_store.h"
#include "support/firmware_image.h"
#include "updater_window_support.h"

namespace {

using testsupport::CloseMessage;
using testsupport::ModalScript;

class UpdaterJournal : public testsupport::UpdaterWindowTest {
protected:
    // Once `count` events are there (the window's journal writes on a
    // thread of its own), or after 10 s.
    std::vector<journal::JournalEvent> Journal(std::size_t count) {
        journal::JournalStore store(dir.path() + "/lib/Dunmeral/journal.sqlite");
        std::vector<journal::JournalEvent> events;
        for (int i = 0; i < 100 && events.size() < count; ++i) {
            if (i > 0) QTest::qWait(100);
            if (store.IsOpen() || store.OpenExisting()) store.Read({}, events);
        }
        EXPECT_TRUE(store.IsOpen()) << store.lastError;
        std::reverse(events.begin(), events.end());  // oldest first
        return events;
    }
};

// Started from the running application, the update names the controller
// the application told before its restart; with the boot loader already
// running it names none, rather than one it cannot know.
struct StartCase {
    const char* what;
    bool fromApplication;
    std::uint32_t serial;
    std::uint8_t address;
};

class UpdaterJournalStarts : public UpdaterJournal, public ::testing::WithParamInterface<StartCase> {};

TEST_P(UpdaterJournalStarts, UpdateCheckAndStartFromTheWindowAreJournaled) {
    sim::SimulatorConfig config;
    config.bootLoader = !GetParam().fromApplication;
    config.address = 44;
    config.serialNumber = 1234567;
    StartSim(config);
    testsupport::SampleFirmware firmware;
    firmware.version = 0x0105;
    dir.write("update.fenk", testsupport::PackageBytes(testsupport::SampleImage(firmware)));
    Open("HexFileName=" + dir.file("update.fenk") + "\r\n");
    if (GetParam().fromApplication) {
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
        ModalScript restart({testsupport::Enter(QStringLiteral("44"))});
        ClickButton("ButtonRestartBrenvolt");
        RunOut(restart);
    }
    ASSERT_TRUE(UntilConnected());

    ModalScript update({[](QWidget* w) { static_cast<QDialog*>(w)->accept(); }, CloseMessage()});
    ClickButton("ButtonUpdatePO");
    RunOut(update);
    ModalScript check({CloseMessage()});
    Action("mCheckSum")->trigger();
    RunOut(check);
    ModalScript start({CloseMessage()});
    ClickButton("ButtonStart");
    RunOut(start);

    const auto events = Journal(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, "update");
    EXPECT_EQ(events[0].text, "Обновление ПО начато: update.fenk, версия 1.4 → 1.5");
    EXPECT_EQ(events[0].detail, dir.file("update.fenk"));
    EXPECT_EQ(events[1].kind, "update");
    EXPECT_EQ(events[1].text, "Обновление ПО выполнено успешно: update.fenk, версия 1.4 → 1.5");
    EXPECT_EQ(events[2].kind, "checksum");
    EXPECT_EQ(events[3].kind, "app-start");
    EXPECT_EQ(events[3].text, "Приложение успешно запущено ...");
    for (const journal::JournalEvent& e : events) {
        EXPECT_EQ(e.serial, GetParam().serial) << e.text;
        EXPECT_EQ(e.address, GetParam().address) << e.text;
    }
}

INSTANTIATE_TEST_SUITE_P(, UpdaterJournalStarts,
                         ::testing::Values(StartCase{"BootLoaderRunning", false, 0, 0},
                                           StartCase{"RestartedFromTheApplication", true, 1234567, 44}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
