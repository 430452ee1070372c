// The updater's results as its thread reports them, against the stand-in
// controller's boot loader, handed to the recorder as the window does: each
// lands in the journal under its kind.
#include <gtest/gtest.h>

#include "journal/journal_recorder.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/poll_harness.h"
#include "support/temp_dir.h"
#include "support/updater_harness.h"

namespace {

using testsupport::StartSim;
using testsupport::TcpParams;
using testsupport::TcpSim;

class UpdaterJournalTest : public testsupport::UpdaterThreadFixture {
protected:
    // Makes a request and hands its result to the recorder.
    void Result(const std::function<void()>& request) {
        const std::size_t n = view.results.size();
        request();
        ASSERT_TRUE(UntilResults(n + 1));
        recorder.UpdaterResult(view.results[n], view.resultsOk[n]);
    }

    testsupport::TempDir dir;
    journal::JournalRecorder recorder{dir.path()};
};

// An update started from the running application names its controller in
// every event; one the boot loader was already running for names none,
// rather than one it cannot know.
struct StartCase {
    const char* what;
    bool fromApplication;
};

class UpdaterJournalStarts : public UpdaterJournalTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(UpdaterJournalStarts, UpdateChecksumAndStartAreJournaled) {
    constexpr std::uint32_t kSerial = 0x0012D687;  // both of its registers count
    constexpr std::uint8_t kAddress = 7;
    sim::SimulatorConfig config = TcpSim();
    config.bootLoader = !GetParam().fromApplication;
    config.serialNumber = kSerial;
    config.address = kAddress;
    auto controller = StartSim(config);
    // As the window does: the recorder hears of the controller before the
    // restart's result.
    view.onController = [&](std::uint8_t address, std::uint32_t serial) { recorder.SetController(serial, address); };
    Start(TcpParams(controller->TcpPort(), 100));
    recorder.Start();
    if (GetParam().fromApplication) {
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
        thread->RequestRestart(kAddress);
    }
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));

    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 4096, .version = 0x0307});
    recorder.UpdateBegun("/tmp/fw/brenvolt.fenk", protocol::VersionText(view.infos.back().ver), "3.7");
    Result([&] { ASSERT_TRUE(Queue(image)); });
    Result([&] { thread->RequestSum(); });
    Result([&] { thread->RequestStart(); });

    std::string reason;
    ASSERT_TRUE(recorder.Flush(10000, reason)) << reason;
    journal::JournalStore reader(recorder.Path());
    ASSERT_TRUE(reader.OpenExisting()) << reader.lastError;
    std::vector<journal::JournalEvent> events;
    ASSERT_TRUE(reader.Read({}, events));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].kind, "update");
    EXPECT_EQ(events[2].kind, "update");
    EXPECT_EQ(events[2].text.rfind("Обновление ПО выполнено успешно: brenvolt.fenk, версия ", 0), 0u) << events[2].text;
    EXPECT_EQ(events[1].kind, "checksum");
    EXPECT_EQ(events[1].text, "Програмное обеспечение в норме !");
    EXPECT_EQ(events[0].kind, "app-start");
    EXPECT_EQ(events[0].text, "Приложение успешно запущено ...");
    for (const journal::JournalEvent& e : events) {
        EXPECT_EQ(e.serial, GetParam().fromApplication ? kSerial : 0u) << e.text;
        EXPECT_EQ(e.address, GetParam().fromApplication ? kAddress : 0u) << e.text;
    }
}

INSTANTIATE_TEST_SUITE_P(, UpdaterJournalStarts,
                         ::testing::Values(StartCase{"FromTheApplication", true}, StartCase{"BootLoaderRunning", false}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
