// What the tests of the in-process stand-in controller share: the two kinds
// of line, a fault on top, a started simulator and a client on its line.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "sim/simulator.h"
#include "support/line_client.h"
#include "support/sim_line.h"

namespace simfixture {

using simtest::Bytes;
using simtest::Client;

inline const Bytes kReadState = simtest::ReadRequest(1, 4, 0, 32);
inline const Bytes kReadSetup = simtest::ReadRequest(1, 3, 0, 12);

inline sim::SimulatorConfig Pty() {
    sim::SimulatorConfig config;
    return simtest::UseSerialLine(config);
}
inline sim::SimulatorConfig Tcp() {
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kTcp;
    return config;
}
// Three controllers on one line: 1, 5 and 9.
inline sim::SimulatorConfig ThreeOnOneLine() {
    sim::SimulatorConfig config = Tcp();
    config.address = 1;
    config.moreAddresses = {5, 9};
    return config;
}
inline sim::SimulatorConfig WithFault(sim::SimulatorConfig config, const char* kind) {
    std::string error;
    EXPECT_TRUE(config.faults.Add(kind, error)) << error;
    return config;
}

// Started, or the test fails with the reason.
inline std::unique_ptr<sim::Simulator> Started(sim::SimulatorConfig config) {
    auto simulator = std::make_unique<sim::Simulator>(std::move(config));
    EXPECT_TRUE(simulator->Start()) << simulator->LastError();
    return simulator;
}

inline Client Connect(sim::Simulator& simulator, bool exclusive = true) {
    return simulator.TcpPort() ? simtest::ConnectTcp(simulator.TcpPort())
                               : simtest::OpenPty(simtest::SerialLinePath(simulator), exclusive);
}

}  // namespace simfixture
