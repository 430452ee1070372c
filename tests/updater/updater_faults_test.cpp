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
#include "protocol/device_record.h"

namespace {

using testsupport::StartSim;
using testsupport::TcpParams;
using testsupport::TcpSim;

const std::string kUpdated = "Обновление ПО выполнено успешно ...\nПО записано и проверено: контрольная сумма в норме.";
const std::string kUpdateFailed = "Не удалось обновить ПО ...";
// The first line of the result, and the block it names (the one after kBreakAt).
const std::string kBrokenBlock = "\nОшибка записи блока 17 из 64, адрес 0x08001800 (134223872): ";
const std::string kSumOk = "Програмное обеспечение в норме !";
// The boot loader starts no broken application, and the result says so.
const std::string kStartFailed =
    "Не удалось запустить приложение ...\nВ устройстве нет целого ПО (контрольная сумма не 0): повторите обновление.";
constexpr int kBreakAt = 2048;  // bytes written when the line goes

class UpdaterFaultsTest : public testsupport::UpdaterThreadFixture {
protected:
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 8192, .version = 0x0307});

    // Queues the image and returns the result reported ("" when none comes in time).
    std::string Update() {
        const std::size_t n = view.results.size();
        if (!Queue(image)) return "refused";
        return UntilResults(n + 1) ? view.results[n] : "";
    }
    // Makes one request of the window's and returns the result reported.
    std::string Ask(void (updater::UpdaterThread::*request)()) {
        const std::size_t n = view.results.size();
        (thread.get()->*request)();
        return UntilResults(n + 1) ? view.results[n] : "";
    }
    // Runs `breakLine` inside the first progress report after kBreakAt
    // bytes, while the update waits: the next block meets a line that is gone.
    void BreakAtProgress(std::function<void()> breakLine) {
        view.onProgress = [this, breakLine = std::move(breakLine)](int position) {
            if (position != kBreakAt || broken) return;
            broken = true;
            breakLine();
            infosBefore = view.infos.size();
        };
    }
    // The update ended at the block after kBreakAt, which the thread's text
    // names, and the progress display was ended.
    void ExpectBrokenOff() {
        ASSERT_GE(view.progress.size(), 2u);
        EXPECT_EQ(view.progress[view.progress.size() - 2], kBreakAt);
        EXPECT_EQ(view.progress.back(), -1);
        EXPECT_TRUE(view.HasText("Не удалось записать FLASH адрес " +
                                 std::to_string(protocol::ApplicationAddress + kBreakAt)));
    }
    bool UntilReconnected() {
        return Until([&] { return view.statuses.back() == transport::LinkStatus::kConnected && view.infos.size() > infosBefore; });
    }

    testsupport::TempDir state;
    bool broken = false;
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
    const std::size_t statusesBefore = view.statuses.size();
    const std::string result = Update();
    EXPECT_EQ(result.rfind(kUpdateFailed + kBrokenBlock, 0), 0u) << result;
    ExpectBrokenOff();
    // The thread passes through "opening" on its way to the refused retry.
    ASSERT_TRUE(UntilStatusSince(transport::LinkStatus::kOpening, statusesBefore));

    // Back with the flash as the interrupted update left it: no intact
    // application, so the boot loader keeps the line by itself; the broken
    // image is not taken for an application and does not start.
    config.tcpPort = port;
    config.bootLoader = false;
    controller = StartSim(config);
    EXPECT_TRUE(controller->InBootLoader());
    ASSERT_TRUE(UntilReconnected());
    EXPECT_EQ(Ask(&updater::UpdaterThread::RequestSum).rfind("Контрольная сумма ПО: 0x", 0), 0u);
    EXPECT_EQ(Ask(&updater::UpdaterThread::RequestStart), kStartFailed);

    EXPECT_EQ(Update(), kUpdated);
    EXPECT_EQ(Ask(&updater::UpdaterThread::RequestSum), kSumOk);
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
    const std::size_t statusesBefore = view.statuses.size();
    const std::string result = Update();
    EXPECT_EQ(result.rfind(kUpdateFailed + kBrokenBlock, 0), 0u) << result;
    ExpectBrokenOff();
    ASSERT_TRUE(UntilStatusSince(transport::LinkStatus::kOpening, statusesBefore));

    // Started again on the same port with its state file (whatever it had
    // kept before it died), in the boot loader, where the broken-off update
    // leaves a real controller.
    ASSERT_TRUE(controller.Start({"--tcp", std::to_string(port), "--boot", "--state", stateFile}))
        << controller.Line();
    ASSERT_TRUE(UntilReconnected());
    EXPECT_EQ(Update(), kUpdated);
    EXPECT_EQ(Ask(&updater::UpdaterThread::RequestSum), kSumOk);
    EXPECT_EQ(Ask(&updater::UpdaterThread::RequestStart), "Приложение успешно запущено ...");
    EXPECT_TRUE(controller.Stop(SIGTERM));
}

}  // namespace
