// The updater's worker thread when the line goes away in the middle of an
// update: the gateway closes the connection, or the stand-in controller's
// process is killed outright. The interrupted update reports failure and
// leaves no application that passes for intact; once the controller is back
// the thread reconnects by itself and a second update goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/poll_harness.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/updater_harness.h"
#include "updater/device_info.h"

namespace {

using testsupport::StartSim;
using testsupport::TcpParams;
using testsupport::TcpSim;

const std::string kUpdated = "Обновление ПО выполнено успешно ...";
const std::string kUpdateFailed = "Не удалось обновить ПО ...";
const std::string kSumOk = "Програмное обеспечение в норме !";
const std::string kStartFailed = "Не удалось запустить приложение ...";
constexpr int kBreakAt = 2048;  // bytes written when the line goes

class UpdaterFaultsTest : public testsupport::UpdaterThreadFixture {
protected:
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 8192, .version = 0x0307});

    // The update fails at the block after kBreakAt, which is named in the
    // thread's text, and the progress display is ended.
    void ExpectBrokenOff() {
        ASSERT_TRUE(UntilResults(1));
        EXPECT_EQ(view.results[0], kUpdateFailed);
        ASSERT_GE(view.progress.size(), 2u);
        EXPECT_EQ(view.progress[view.progress.size() - 2], kBreakAt);
        EXPECT_EQ(view.progress.back(), -1);
        EXPECT_TRUE(view.HasText("Не удалось записать FLASH адрес " +
                                 std::to_string(updater::ApplicationAddress + kBreakAt)));
    }
    // After the reconnect: the broken image is not taken for an intact
    // application, the update goes through the second time, and the
    // application checks out and starts.
    void ExpectSecondUpdateGoesThrough() {
        ASSERT_TRUE(Until([&] { return view.statuses.back() == TS_CONNECTED && view.infos.size() > infosBefore; }));
        thread->RequestSum();
        ASSERT_TRUE(UntilResults(2));
        EXPECT_EQ(view.results[1].rfind("Контрольная сумма ПО: 0x", 0), 0u) << view.results[1];
        thread->RequestStart();
        ASSERT_TRUE(UntilResults(3));
        EXPECT_EQ(view.results[2], kStartFailed);

        view.onProgress = nullptr;
        ASSERT_TRUE(Queue(image));
        ASSERT_TRUE(UntilResults(4));
        EXPECT_EQ(view.results[3], kUpdated);
        thread->RequestSum();
        ASSERT_TRUE(UntilResults(5));
        EXPECT_EQ(view.results[4], kSumOk);
    }
    // Runs `breakLine` once, inside the progress report after kBreakAt bytes,
    // while the update waits: the next block meets a line that is gone.
    void BreakAtProgress(std::function<void()> breakLine) {
        view.onProgress = [this, breakLine = std::move(breakLine)](int position) {
            if (position != kBreakAt) return;
            breakLine();
            infosBefore = view.infos.size();
        };
    }

    testsupport::TempDir state;
    std::size_t infosBefore = 0;
};

TEST_F(UpdaterFaultsTest, GatewayClosingMidUpdateFailsItAndTheNextUpdateGoesThrough) {
    sim::SimulatorConfig config = TcpSim();
    config.stateFile = state.file("controller.ini");
    config.bootLoader = true;
    auto controller = StartSim(config);
    const std::uint16_t port = controller->TcpPort();
    Start(TcpParams(port, 100));
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));

    BreakAtProgress([&] { controller->Stop(); });
    ASSERT_TRUE(Queue(image));
    ExpectBrokenOff();
    ASSERT_TRUE(Until([&] { return view.statuses.back() == TS_OPENING; }));

    // Back with the flash as the interrupted update left it: no intact
    // application, so the boot loader keeps the line by itself.
    config.tcpPort = port;
    config.bootLoader = false;
    controller = StartSim(config);
    EXPECT_TRUE(controller->InBootLoader());
    ExpectSecondUpdateGoesThrough();
    const std::vector<std::uint8_t> flash = controller->FlashImage();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST_F(UpdaterFaultsTest, ControllerProcessKilledMidUpdateFailsItAndTheNextUpdateGoesThrough) {
    SimProcess controller;
    const std::string stateFile = state.file("controller.ini");
    ASSERT_TRUE(controller.Start({"--tcp", "0", "--boot", "--state", stateFile})) << controller.Line();
    const std::uint16_t port = controller.TcpPort();
    ASSERT_NE(port, 0);
    Start(TcpParams(port, 100));
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));

    BreakAtProgress([&] { EXPECT_TRUE(controller.Stop(SIGKILL)); });
    ASSERT_TRUE(Queue(image));
    ExpectBrokenOff();
    ASSERT_TRUE(Until([&] { return view.statuses.back() == TS_OPENING; }));

    // Started again on the same port with its state file (whatever it had
    // kept before it died), in the boot loader, where the broken-off update
    // leaves a real controller.
    ASSERT_TRUE(controller.Start({"--tcp", std::to_string(port), "--boot", "--state", stateFile}))
        << controller.Line();
    ASSERT_TRUE(Until([&] { return view.statuses.back() == TS_CONNECTED && view.infos.size() > infosBefore; }));
    view.onProgress = nullptr;
    ASSERT_TRUE(Queue(image));
    ASSERT_TRUE(UntilResults(2));
    EXPECT_EQ(view.results[1], kUpdated);
    thread->RequestSum();
    ASSERT_TRUE(UntilResults(3));
    EXPECT_EQ(view.results[2], kSumOk);
    thread->RequestStart();
    ASSERT_TRUE(UntilResults(4));
    EXPECT_EQ(view.results[3], "Приложение успешно запущено ...");
    EXPECT_TRUE(controller.Stop(SIGTERM));
}

}  // namespace
