// How long a leak on one controller of a line takes to reach the monitor:
// the poll thread on a line of three (the stand-in controller with addresses
// 1, 5 and 9, paced at the controllers' 19,200 baud over loopback TCP), a
// sensor of 5 tripped at a random point of the cycle, and the time until
// the thread reports 5's state with the water. Once with every controller
// answering, once with 9 silent (it costs its time-outs only when probed).
// Usage: line_leak_bench [trials] [--rows] (--rows: bench/run's table rows)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "monitor/poll_thread.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "sim/simulator.h"

namespace {

class LeakView : public monitor::IPollView {
public:
    void ShowStatus(transport::LinkStatus s) override { status = s; }
    void ShowState(const std::uint16_t (&)[protocol::kStateRegCount]) override {}
    void ShowSetup(const std::uint16_t (&)[protocol::kSetupRegCount]) override {}
    void DeviceLost() override {}
    void ShowWriteResult(bool, const device::Task&) override {}
    void AddDebugText(const std::string&) override {}
    void ShowLineUnit(const monitor::LineUnitReport& u) override {
        if (u.address == 5) wet5 = u.online && u.state[protocol::Sensor1State] == protocol::kSensorFlood;
        if (u.address == 9) online9 = u.online;
    }
    transport::LinkStatus status = transport::LinkStatus::kNone;
    bool wet5 = false;
    bool online9 = false;
};

struct Figures {
    std::vector<std::uint32_t> ms;
};

Figures Measure(bool silentNine, int trials) {
    Figures f;
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kTcp;
    config.address = 1;
    config.moreAddresses = {5, 9};
    config.baud = 19200;
    sim::Simulator controllers(config);
    if (!controllers.Start()) {
        std::fprintf(stderr, "stand-in controller: %s\n", controllers.LastError().c_str());
        return f;
    }
    transport::LinkSettings params;
    params.type = transport::LinkSettings::kTcp;
    params.tcpAddress = "127.0.0.1";
    params.tcpPort = controllers.TcpPort();
    platform::SyncQueue queue;
    LeakView view;
    monitor::PollThread thread(&view, params, 1, &queue, {1, 5, 9});
    thread.localInterface = "127.0.0.1";
    thread.Start();
    if (!queue.ServeUntil([&] { return view.status == transport::LinkStatus::kConnected && view.online9; }, 10000)) {
        std::fprintf(stderr, "no connection\n");
        return f;
    }
    if (silentNine) {
        controllers.SetMuted(true, 2);
        queue.ServeUntil([&] { return !view.online9; }, 10000);
    }
    std::mt19937 random(7);
    for (int n = 0; n < trials; ++n) {
        queue.ServeUntil([] { return false; }, 200 + random() % 500);
        controllers.TripSensor(1, 1);
        const std::uint32_t t0 = platform::TickCount();
        if (!queue.ServeUntil([&] { return view.wet5; }, 10000)) break;
        f.ms.push_back(platform::TicksSince(t0));
        controllers.ClearSensor(1, 1);
        queue.ServeUntil([&] { return !view.wet5; }, 10000);
    }
    thread.TerminateAndWait();
    return f;
}

void Print(const char* name, Figures f, bool rows) {
    if (f.ms.empty()) {
        std::printf(rows ? "row|%s|n/a|no figures\n" : "%-34s no figures\n", name);
        return;
    }
    std::sort(f.ms.begin(), f.ms.end());
    if (rows) {
        std::printf("row|%s, max|%u ms|median %u ms, %zu trials, cycle 500 ms\n", name, f.ms.back(),
                    f.ms[f.ms.size() / 2], f.ms.size());
        return;
    }
    std::printf("%-34s %3zu trials  min %4u ms  median %4u ms  max %4u ms\n", name, f.ms.size(), f.ms.front(),
                f.ms[f.ms.size() / 2], f.ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    int trials = 20;
    bool rows = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rows") rows = true;
        else trials = std::max(1, std::atoi(argv[i]));
    }
    Print("leak on 5, line 1,5,9 answering", Measure(false, trials), rows);
    Print("leak on 5, 9 silent", Measure(true, trials), rows);
    return 0;
}
