// Two requests of the updater thread that a client without a window relies
// on: the restart command reports whether the controller echoed it, and an
// update asked to stop ends at a block boundary, leaving the next update
// unaffected.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/updater_harness.h"

namespace {

class View : public testsupport::RecordingUpdaterView {
public:
    void ShowRestartResult(bool ok) override { restarts.push_back(ok); }
    std::vector<bool> restarts;
};

class RestartAndCancelTest : public testsupport::WorkerThreadFixture<View, updater::UpdaterThread> {
protected:
    void StartAgainst(bool bootLoader) {
        sim::SimulatorConfig config;
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        config.bootLoader = bootLoader;
        config.serialNumber = kSerial;
        controller = std::make_unique<sim::Simulator>(config);
        ASSERT_TRUE(controller->Start()) << controller->LastError();
        transport::LinkSettings p;
        p.type = transport::LinkSettings::kTcp;
        p.tcpAddress = "127.0.0.1";
        p.tcpPort = controller->TcpPort();
        p.timeout = 100;
        Launch(std::make_unique<updater::UpdaterThread>(&view, p, &queue));
    }
    bool Queue(const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> wire = firmware::ImageForBootLoader(image);
        return thread->QueueUpdate(wire.data(), static_cast<std::uint32_t>(wire.size()));
    }

    // Above 65535, so that both of its registers count.
    static constexpr std::uint32_t kSerial = 0x0012D687;
    std::unique_ptr<sim::Simulator> controller;
};

TEST_F(RestartAndCancelTest, TheRestartReportsWhetherTheControllerEchoedIt) {
    StartAgainst(false);
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
    thread->RequestRestart(1);
    ASSERT_TRUE(Until([&] { return view.restarts.size() == 1; }));
    EXPECT_TRUE(view.restarts[0]);
    // The application told its serial number before it restarted.
    ASSERT_EQ(view.controllers.size(), 1u);
    EXPECT_EQ(view.controllers[0], (std::pair<std::uint8_t, std::uint32_t>{1, kSerial}));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected)) << "the boot loader answers";
    // A boot loader does not echo Modbus frames.
    thread->RequestRestart(1);
    ASSERT_TRUE(Until([&] { return view.restarts.size() == 2; }));
    EXPECT_FALSE(view.restarts[1]);
    EXPECT_TRUE(view.HasText("Не удалось выполнить MODBUS команду ..."));
    // Nothing answered at the address: no controller is named.
    ASSERT_EQ(view.controllers.size(), 2u);
    EXPECT_EQ(view.controllers[1], (std::pair<std::uint8_t, std::uint32_t>{0, 0}));
}

TEST_F(RestartAndCancelTest, ACancelledUpdateEndsAtABlockBoundaryAndTheNextOneIsWhole) {
    StartAgainst(true);
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 4096, .version = 0x0301});
    thread->CancelUpdate();  // asked before any update: forgotten when one is queued
    view.onProgress = [&](int position) {
        if (position == 256) thread->CancelUpdate();
    };
    ASSERT_TRUE(Queue(image));
    ASSERT_TRUE(Until([&] { return view.results.size() == 1; }));
    EXPECT_EQ(view.results[0],
              "Не удалось обновить ПО ...\nОбновление прервано перед блоком 3 из 32.\nЗаписано 256 байт из 4096. "
              "ПО в устройстве записано не полностью: повторите обновление.");
    EXPECT_EQ(view.progress, (std::vector<int>{128, 256, -1}));
    const std::vector<std::uint8_t> flash = controller->FlashImage();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 256, flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 256, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));

    view.onProgress = nullptr;
    ASSERT_TRUE(Queue(image));
    ASSERT_TRUE(Until([&] { return view.results.size() == 2; }));
    EXPECT_EQ(view.results[1],
              "Обновление ПО выполнено успешно ...\nПО записано и проверено: контрольная сумма в норме.");
    EXPECT_EQ(view.resultsOk, (std::vector<bool>{false, true})) << "a failure is reported as one";
    EXPECT_TRUE(std::equal(image.begin(), image.end(), controller->FlashImage().begin()));
}

}  // namespace
