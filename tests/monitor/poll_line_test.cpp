// The monitor's poll thread on a line of several controllers (the stand-in
// controller with addresses 1, 5 and 9 over loopback TCP): every one polled
// in the cycle, a leak anywhere reported at once, a silent one costing only
// its own time-outs, another one shown without a restart, and the scan.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "monitor/poll_thread.h"
#include "platform/tick.h"
#include "sim/simulator.h"
#include "support/poll_harness.h"

namespace {

using testsupport::StartSim;
using testsupport::TcpParams;
using testsupport::TcpSim;

class LineView : public testsupport::RecordingView {
public:
    void ShowLineUnit(const monitor::LineUnitReport& unit) override {
        units[unit.address] = unit;
        ++reports[unit.address];
    }
    void ShowScanProgress(int address) override { scanned.push_back(address); }
    void ShowScanEnd(bool c, const std::vector<device::ScanFound>& f) override {
        ended = true;
        cancelled = c;
        found = f;
    }
    std::map<std::uint8_t, monitor::LineUnitReport> units;
    std::map<std::uint8_t, int> reports;
    std::vector<int> scanned;
    bool ended = false;
    bool cancelled = false;
    std::vector<device::ScanFound> found;
};

class PollLineTest : public testsupport::WorkerThreadFixture<LineView, monitor::PollThread> {
protected:
    void SetUp() override {
        sim::SimulatorConfig config = TcpSim();
        config.address = 1;
        config.serialNumber = 21050041;
        config.moreAddresses = {5, 9};
        controllers = StartSim(config);
    }
    void Start(std::vector<std::uint8_t> line, std::uint8_t shown = 1) {
        Launch(std::make_unique<monitor::PollThread>(&view, TcpParams(controllers->TcpPort()), shown, &queue,
                                                     std::move(line)));
    }
    bool Online(std::uint8_t address) {
        const auto u = view.units.find(address);
        return u != view.units.end() && u->second.online && u->second.setupKnown;
    }
    std::unique_ptr<sim::Simulator> controllers;
};

// A leak on 5 shows in 5's row, while the pages keep
// showing 1; a muted 9 goes offline alone and 1 and 5 keep their cycle.
TEST_F(PollLineTest, EveryControllerOfTheLineIsPolledAndEachLostOnItsOwn) {
    Start({1, 5, 9});
    ASSERT_TRUE(Until([&] { return Online(1) && Online(5) && Online(9) && view.setups > 0; }));
    EXPECT_EQ(view.units[5].Serial(), 21050042u);
    EXPECT_EQ(view.units[9].Serial(), 21050043u);
    EXPECT_EQ(view.setup[protocol::ModbusAdr], 1);

    controllers->TripSensor(1, 1);
    // How soon: bench/line_leak_bench.
    ASSERT_TRUE(Until([&] { return view.units[5].state[protocol::Sensor1State] == protocol::kSensorFlood; }, 3000));
    EXPECT_EQ(view.state[protocol::Sensor1State], protocol::kSensorNormal) << "the pages show 1";

    controllers->SetMuted(true, 2);
    ASSERT_TRUE(Until([&] { return !view.units[9].online; }, 8000));
    EXPECT_TRUE(view.units[1].online && view.units[5].online);
    EXPECT_EQ(thread->GetStatus(), transport::LinkStatus::kConnected);
    // With 9 silent, 5 is still read every cycle (and its row reports each
    // change); 9 is only probed now and then.
    const std::uint64_t before = controllers->RequestsSeen();
    const std::uint32_t t0 = platform::TickCount();
    ASSERT_FALSE(Until([] { return false; }, 3000));
    const double perCycle = double(controllers->RequestsSeen() - before) / (platform::TicksSince(t0) / 500.0);
    // Asked every cycle, 9 would make it 3 (a stretched cycle only makes fewer).
    EXPECT_LT(perCycle, 2.7) << "1 and 5 read, 9 probed once in 5 s";

    controllers->SetMuted(false, 2);
    EXPECT_TRUE(Until([&] { return Online(9); }, 8000));
}

// A double click's request: 5 becomes the controller shown, its settings
// are read, and the thread goes on without opening the link again.
TEST_F(PollLineTest, AnotherControllerIsShownWithoutARestart) {
    Start({1, 5, 9});
    ASSERT_TRUE(Until([&] { return Online(5) && view.setups > 0; }));
    const int opens = view.Count("status 2");
    controllers->TripSensor(2, 1);
    thread->ShowAddress(5);
    ASSERT_TRUE(Until([&] {
        return view.setup[protocol::ModbusAdr] == 5 && view.state[protocol::Sensor2State] == protocol::kSensorFlood;
    }));
    EXPECT_EQ(thread->slaveAdr, 5);
    EXPECT_EQ(view.Count("status 2"), opens);
    EXPECT_TRUE(Online(1) && Online(9));
}

// The scan between the polls: the addresses in order with progress, the
// three controllers found with their serial numbers; a cancelled scan ends
// at once and says so.
TEST_F(PollLineTest, TheScanFindsTheLineAndCanBeCancelled) {
    Start({1});
    ASSERT_TRUE(Until([&] { return Online(1); }));
    thread->StartScan(1, 10);
    EXPECT_TRUE(thread->Scanning());
    ASSERT_TRUE(Until([&] { return view.ended; }, 10000));
    EXPECT_FALSE(view.cancelled);
    EXPECT_EQ(view.scanned, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    std::vector<std::uint32_t> serials;
    for (const device::ScanFound& f : view.found) serials.push_back(f.Serial());
    EXPECT_EQ(serials, (std::vector<std::uint32_t>{21050041, 21050042, 21050043}));
    EXPECT_FALSE(thread->Scanning());

    view.ended = false;
    view.scanned.clear();
    thread->StartScan();
    ASSERT_TRUE(Until([&] { return view.scanned.size() >= 3; }, 5000));
    thread->CancelScan();
    ASSERT_TRUE(Until([&] { return view.ended; }, 3000));
    EXPECT_TRUE(view.cancelled);
    EXPECT_LT(view.scanned.size(), 40u);
    // The poll went on meanwhile.
    EXPECT_EQ(thread->GetStatus(), transport::LinkStatus::kConnected);
}

}  // namespace
