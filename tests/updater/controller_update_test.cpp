// The update of one controller on a shared line, run on the test's thread
// over a real loopback link to the stand-in controllers 1 and 5: what a
// caller such as the bridge sees (stages, progress), the board refusal that
// brings the application back, a newer version only with force, a cancel
// during the write, and the guard against a second boot loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "firmware/update_plan.h"
#include "protocol/register_map.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"
#include "transport/device_link.h"
#include "updater/boot_loader_link.h"
#include "updater/controller_update.h"

namespace {

using updater::UpdateOutcome;
using updater::UpdateStage;

// Runs one TCP simulator answering at addresses 1 and 5, with a loopback link to it; its units are
// indexed by position, 0 for address 1 and 1 for address 5.
class ControllerUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimulatorConfig config;
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        config.address = 1;
        config.moreAddresses = {5};
        controller = std::make_unique<sim::Simulator>(config);
        // The simulator's last error explains a failed start, and the assertion in SetUp ends the
        // test there.
        ASSERT_TRUE(controller->Start()) << controller->LastError();
        link = std::make_unique<transport::DeviceLink>("127.0.0.1", controller->TcpPort());
        link->timeout = 150;
        ASSERT_TRUE(link->Open());
    }

    // Packs a 4096-byte sample image of the given version and board into a package file and plans
    // an update from it; the name carries both, e.g. fw769-7.fenk for 0x0301, so the cases of one
    // test write separate files.
    firmware::UpdatePlan Plan(std::uint16_t version, std::uint32_t hwId = 7) {
        const std::string name = "fw" + std::to_string(version) + "-" + std::to_string(hwId) + ".fenk";
        files.write(name, testsupport::PackageBytes(
                              testsupport::SampleImage({.length = 4096, .version = version, .hwId = hwId})));
        firmware::UpdatePlan plan = firmware::PlanUpdate(files.file(name));
        // EXPECT rather than ASSERT, since the helper returns a value; a failed plan is still
        // handed to the test.
        EXPECT_TRUE(plan.Ok()) << plan.error;
        return plan;
    }

    // Takes a unit position, not a Modbus address.
    std::uint16_t VersionOf(std::size_t unit) { return controller->StateRegs(unit)[protocol::SoftVersion]; }

    testsupport::TempDir files;
    std::unique_ptr<sim::Simulator> controller;
    std::unique_ptr<transport::DeviceLink> link;
};

TEST_F(ControllerUpdateTest, ReportsItsStagesAndProgressAndEndsOnTheNewVersion) {
    std::vector<UpdateStage> stages;
    std::vector<int> percents;
    std::uint32_t serialAtRestart = 0;
    updater::UpdateHooks hooks;
    // The result so far comes with each stage, and at kRestarting the serial is already in it.
    hooks.stage = [&](UpdateStage stage, const updater::ControllerUpdateResult& sofar) {
        stages.push_back(stage);
        if (stage == UpdateStage::kRestarting) serialAtRestart = sofar.serial;
    };
    hooks.progress = [&](int percent) { percents.push_back(percent); };

    // Updates address 5, that is unit 1, with no options.
    const auto r = updater::UpdateController(*link, Plan(0x0301), 5, {}, hooks);
    EXPECT_EQ(r.outcome, UpdateOutcome::kUpdated) << r.text;
    EXPECT_TRUE(r.OnPackageVersion());
    EXPECT_EQ(r.versionBefore, sim::kDefaultSoftVersion);
    EXPECT_EQ(r.versionAfter, 0x0301);
    EXPECT_EQ(VersionOf(1), 0x0301);
    EXPECT_EQ(VersionOf(0), sim::kDefaultSoftVersion) << "only the addressed controller";
    // Address 5, the second unit, is expected to report the default serial plus one.
    EXPECT_EQ(serialAtRestart, sim::kDefaultSerialNumber + 1) << "known before the line goes busy";
    EXPECT_EQ(stages, (std::vector<UpdateStage>{UpdateStage::kReading, UpdateStage::kRestarting,
                                                UpdateStage::kBootLoader, UpdateStage::kWriting,
                                                UpdateStage::kVerifying, UpdateStage::kStarting, UpdateStage::kDone}));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // The percents never fall between the first 0 and the last 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(ControllerUpdateTest, RefusalsLeaveTheApplicationRunning) {
    struct Case {
        const char* name;
        std::uint16_t version;
        std::uint32_t hwId;
        bool force;
        UpdateOutcome outcome;
        const char* says;
    };
    // Versions read as major.minor from the high and low bytes, 0x0103 being 1.3; the controller
    // runs 1.4 in these texts.
    const Case cases[] = {
        // Known only in the boot loader: restarted, nothing written, started again.
        {"other board", 0x0301, 9, true, UpdateOutcome::kBoardMismatch,
         "its board is 0x00000007 (BRENVOLT), the package's 0x00000009 (BRENVOLT); nothing was written; its "
         "application runs again"},
        {"older", 0x0103, 7, false, UpdateOutcome::kNewerInstalled,
         "runs 1.4, newer than the package's 1.3 (--force writes it)"},
        {"same", 0x0104, 7, false, UpdateOutcome::kAlreadyCurrent, "already runs 1.4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case targets address 1, unit 0, with only force taken from the case.
        const auto r = updater::UpdateController(*link, Plan(k.version, k.hwId), 1, {.force = k.force});
        EXPECT_EQ(r.outcome, k.outcome);
        EXPECT_EQ(r.text, k.says);
        EXPECT_FALSE(r.inBootLoader);
        EXPECT_FALSE(controller->InBootLoader(0));
        EXPECT_EQ(VersionOf(0), sim::kDefaultSoftVersion);
    }
    // The same older package goes through with force and leaves 1.3 on unit 0.
    const auto forced = updater::UpdateController(*link, Plan(0x0103), 1, {.force = true});
    EXPECT_EQ(forced.outcome, UpdateOutcome::kUpdated) << forced.text;
    EXPECT_EQ(VersionOf(0), 0x0103);
}

TEST_F(ControllerUpdateTest, ACancelDuringTheWriteLeavesItInItsBootLoaderAndGuardsTheLine) {
    std::atomic<bool> cancel{false};
    updater::UpdateHooks hooks;
    // UpdateController reads the flag through this pointer, so setting it from the progress hook
    // stops the write.
    hooks.cancel = &cancel;
    hooks.progress = [&](int percent) {
        // 4096 bytes are 32 blocks of 128, so 25 is reported after block 8 and the write stops
        // before block 9, at 0x08001000 + 8 * 128 = 0x08001400.
        if (percent >= 25) cancel.store(true);
    };
    const firmware::UpdatePlan plan = Plan(0x0301);
    const auto r = updater::UpdateController(*link, plan, 1, {}, hooks);
    EXPECT_EQ(r.outcome, UpdateOutcome::kFailed);
    EXPECT_TRUE(r.inBootLoader);
    EXPECT_EQ(r.text, "cancelled before block 9 of 32 at 0x08001400; left in its boot loader");
    EXPECT_TRUE(controller->InBootLoader(0));

    // Its boot loader answers: 5 is not restarted on top of it.
    EXPECT_TRUE(updater::BootLoaderAnswers(*link));
    // So address 5 is refused with kBootLoaderBusy and never put into its own boot loader.
    const auto refused = updater::UpdateController(*link, plan, 5, {});
    EXPECT_EQ(refused.outcome, UpdateOutcome::kBootLoaderBusy);
    EXPECT_FALSE(controller->InBootLoader(1));

    // Two boot loaders at once (a restart sent by another program): their
    // replies collide, and the line still counts as busy.
    controller->EnterBootLoader(1);
    protocol::DeviceRecord record{};
    EXPECT_EQ(updater::ReadBootRecord(*link, record), updater::BootReply::kGarbled);
    EXPECT_TRUE(updater::BootLoaderAnswers(*link));
}

}  // namespace
