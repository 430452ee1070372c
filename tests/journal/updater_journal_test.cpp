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

TEST_F(UpdaterJournalTest, UpdateChecksumAndStartAreJournaled) {
    sim::SimulatorConfig config = TcpSim();
    config.bootLoader = true;
    auto controller = StartSim(config);
    Start(TcpParams(controller->TcpPort(), 100));
    recorder.Start();
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));

    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 4096, .version = 0x0307});
    recorder.UpdateBegun("/tmp/fw/brenvolt.fenk", updater::VersionText(view.infos.back().Ver), "3.7");
    Result([&] { ASSERT_TRUE(Queue(image)); });
    Result([&] { thread->RequestSum(); });
    Result([&] { thread->RequestStart(); });

    std::string reason;
    ASSERT_TRUE(recorder.Flush(10000, reason)) << reason;
    journal::JournalStore reader(recorder.Path());
    ASSERT_TRUE(reader.OpenExisting()) << reader.LastError;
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
}

}  // namespace
