// Driving the monitor's poll thread in a test: a view that records every
// report in order, connection parameters and stand-in controllers to point it
// at, and a fixture that starts the thread.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "monitor/poll_thread.h"
#include "sim/simulator.h"
#include "support/worker_fixture.h"

namespace testsupport {

// Records every report, in order, on the test's (main) thread.
class RecordingView : public monitor::IPollView {
public:
    // Each status is kept twice: once in statuses, and once in events as "status " plus the enum's
    // integer value. UntilConnected counts that event text, for example "status 6".
    void ShowStatus(transport::LinkStatus status) override {
        statuses.push_back(status);
        events.push_back("status " + std::to_string(static_cast<int>(status)));
    }
    // A note adds nothing to events, so Count and the order of events never see notes.
    void ShowStatusNote(transport::LinkStatus, const std::string& note) override { notes.push_back(note); }
    // Only the latest block is kept, since each report overwrites state. The states counter tells
    // a new report apart from an unchanged one.
    void ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) override {
        std::copy(std::begin(regs), std::end(regs), state.begin());
        ++states;
        events.push_back("state");
    }
    void ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount]) override {
        std::copy(std::begin(regs), std::end(regs), setup.begin());
        ++setups;
        events.push_back("setup");
    }
    void DeviceLost() override { events.push_back("lost"); }
    // The task is stored next to its outcome, so a test can check which write succeeded or failed.
    void ShowWriteResult(bool ok, const device::Task& task) override {
        writes.push_back({ok, task});
        events.push_back(ok ? "write ok" : "write failed");
    }
    // HasText matches the whole text exactly. The "text " prefix in events lets Count("text abc")
    // count repeats of one text.
    void AddDebugText(const std::string& text) override {
        texts.push_back(text);
        events.push_back("text " + text);
    }

    bool HasText(const std::string& text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Count matches whole event strings only. For example, Count("write ok") ignores "write
    // failed".
    int Count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    std::vector<transport::LinkStatus> statuses;
    std::vector<std::string> notes;  // beside the statuses, in order
    std::vector<std::string> events;
    std::vector<std::string> texts;
    // Zero until the first report arrives.
    std::array<std::uint16_t, protocol::kStateRegCount> state{};
    std::array<std::uint16_t, protocol::kSetupRegCount> setup{};
    int states = 0;
    int setups = 0;
    std::vector<std::pair<bool, device::Task>> writes;
};

inline transport::LinkSettings TcpParams(std::uint16_t port, std::uint32_t timeout = 200) {
    transport::LinkSettings p;
    p.type = transport::LinkSettings::kTcp;
    p.tcpAddress = "127.0.0.1";
    p.tcpPort = port;
    p.timeout = timeout;
    return p;
}

inline transport::LinkSettings ComParams(int number, std::uint32_t timeout = 200) {
    transport::LinkSettings p;
    p.type = transport::LinkSettings::kCom;
    p.comPort = number;
    p.timeout = timeout;
    return p;
}

inline sim::SimulatorConfig TcpSim(std::uint16_t port = 0) {
    sim::SimulatorConfig c;
    c.kind = sim::SimulatorConfig::Kind::kTcp;
    c.tcpPort = port;
    return c;
}

// A stand-in controller with these faults ("silent", "delay:300", ...).
inline sim::SimulatorConfig WithFaults(sim::SimulatorConfig config, const std::vector<std::string>& faults) {
    // A rejected fault fails the test with the parser's error. The loop still goes on, and the
    // config is returned without that fault.
    for (const std::string& fault : faults) {
        std::string error;
        EXPECT_TRUE(config.faults.Add(fault, error)) << error;
    }
    return config;
}

// EXPECT rather than ASSERT: a failed start is recorded, but the simulator is still returned and
// the test keeps running.
inline std::unique_ptr<sim::Simulator> StartSim(sim::SimulatorConfig config) {
    auto s = std::make_unique<sim::Simulator>(std::move(config));
    EXPECT_TRUE(s->Start()) << s->LastError();
    return s;
}

class PollThreadFixture : public WorkerThreadFixture<RecordingView, monitor::PollThread> {
protected:
    // The poll thread reports to this fixture's view and takes tasks from its queue. The slave
    // number is 1 unless given.
    void Start(const transport::LinkSettings& params, std::uint8_t slave = 1) {
        Launch(std::make_unique<monitor::PollThread>(&view, params, slave, &queue));
    }
    // Until the thread has reached status 6 `times` times in all.
    bool UntilConnected(int times, std::uint32_t limit = kLong) {
        // events only grow, so reconnections add up. Because of >=, more connections than `times`
        // still pass.
        return Until([&] { return view.Count("status 6") >= times; }, limit);
    }
};

}  // namespace testsupport
