// The Modbus client operations over a real link against the stand-in
// controller, on a pseudo-terminal and on loopback TCP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transport/device_link.h"
#include "device/modbus_client.h"
#include "protocol/modbus_frames.h"
#include "protocol/register_map.h"
#include "platform/tick.h"
#include "sim/simulator.h"
#include "platform/com_names.h"
#include "support/com_alias.h"
#include "support/sim_line.h"

namespace {

constexpr int kPort = 213;

struct Setup {
    const char* name;
    sim::SimulatorConfig::Kind kind;
};

// Each instance gets its own simulator, link and client, so nothing carries over from one test to
// the next.
class ClientAgainstSim : public ::testing::TestWithParam<Setup> {
protected:
    // Order matters. The simulator must be running before the link is built, because the TCP port
    // and the pty path are only read from the started controller. Any ASSERT here ends the test
    // before the body runs.
    void SetUp() override {
        sim::SimulatorConfig config;
        config.kind = GetParam().kind;
        // Only the pty kind gets the extra serial-line setup from simtest. A TCP config goes to
        // Start unchanged.
        if (config.kind == sim::SimulatorConfig::Kind::kPty) simtest::UseSerialLine(config);
        controller = std::make_unique<sim::Simulator>(config);
        ASSERT_TRUE(controller->Start()) << controller->LastError();
        if (config.kind == sim::SimulatorConfig::Kind::kTcp) {
            // TcpPort is read only after Start has succeeded, so the link connects to whatever
            // port the running controller reports.
            link = std::make_unique<transport::DeviceLink>("127.0.0.1", controller->TcpPort());
            link->localInterface = "127.0.0.1";
        } else {
#ifdef _WIN32
            // The port under test of the null-modem pair the controller serves.
            int number = 0;
            platform::ParseComName(simtest::SerialLinePath(*controller), &number);
            link = std::make_unique<transport::DeviceLink>(number);
#else
            // Non-Windows builds register the pty under kPort, and the link then opens that same
            // number as if it were a COM port. The two uses of kPort must agree.
            alias = std::make_unique<testsupport::ComAlias>(kPort, controller->PtyPath());
            link = std::make_unique<transport::DeviceLink>(kPort);
#endif
        }
        // Both test bodies below work within this timeout. The fault test sets a shorter one of
        // its own.
        link->timeout = 300;
        ASSERT_TRUE(link->Open());
        // Open may return before the link is usable. Polling IsOpen up to 300 times at 10 ms gives
        // it about 3 s before the assert fails.
        for (int i = 0; i < 300 && !link->IsOpen(); ++i) platform::SleepMs(10);
        ASSERT_TRUE(link->IsOpen());
        // Client address 1 matches a fresh controller's ModbusAdr, which the first test checks.
        // Every error text the client reports is appended to texts, so tests can check that none
        // came or exactly which ones did.
        client = std::make_unique<device::ModbusClient>(link.get(), 1, [this](const std::string& t) { texts.push_back(t); });
    }

    std::unique_ptr<sim::Simulator> controller;
    // alias is declared between controller and link. Members are destroyed in reverse order, so
    // the client and link close first, then the alias goes, then the simulator stops.
    std::unique_ptr<testsupport::ComAlias> alias;
    std::unique_ptr<transport::DeviceLink> link;
    std::unique_ptr<device::ModbusClient> client;
    std::vector<std::string> texts;
};

// A fresh controller has address 1 and both valves open, with both open-end sensor bits set in
// Inputs.
TEST_P(ClientAgainstSim, ReadsBothBlocksWritesASettingAndDrivesTheValves) {
    std::uint16_t state[protocol::kStateRegCount];
    std::uint16_t setup[protocol::kSetupRegCount];
    ASSERT_TRUE(client->ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, state));
    ASSERT_TRUE(client->ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, setup));
    EXPECT_EQ(setup[protocol::ModbusAdr], 1);
    EXPECT_EQ(state[protocol::Valve1State], protocol::kValveOpen);
    EXPECT_EQ(state[protocol::Inputs] & (protocol::kValve1OpenEnd | protocol::kValve2OpenEnd),
              protocol::kValve1OpenEnd | protocol::kValve2OpenEnd);

    // A setting written one way and another way reads back.
    ASSERT_TRUE(client->WriteRegister(protocol::MotorTime, 1000));
    // A function-16 write starting at AlarmTime puts 3 into AlarmTime and 1500 into the next
    // register, which the reads below show is SensorTime.
    const std::uint16_t times[] = {3, 1500};
    ASSERT_TRUE(client->WriteRegisters(protocol::AlarmTime, 2, times));
    ASSERT_TRUE(client->ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, setup));
    EXPECT_EQ(setup[protocol::MotorTime], 1000);
    EXPECT_EQ(setup[protocol::AlarmTime], 3);
    EXPECT_EQ(setup[protocol::SensorTime], 1500);

    // "Закрыть": the valves travel and their closed end sensors come on.
    ASSERT_TRUE(client->WriteRegister(protocol::ValveCmd, 1));
    // Closed means both closed-end bits are set and both valve state registers read kValveClosed.
    // End bits alone are not enough.
    const std::uint16_t closedEnds = protocol::kValve1ClosedEnd | protocol::kValve2ClosedEnd;
    const std::uint32_t start = platform::TickCount();
    bool closed = false;
    // Polls every 50 ms for at most 5000 ticks. With MotorTime now 1000, the controller test shows
    // strokes of 600 and 630 ms, well inside the limit.
    while (!closed && platform::TicksSince(start) < 5000) {
        platform::SleepMs(50);
        ASSERT_TRUE(client->ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, state));
        closed = (state[protocol::Inputs] & closedEnds) == closedEnds && state[protocol::Valve1State] == protocol::kValveClosed &&
                 state[protocol::Valve2State] == protocol::kValveClosed;
    }
    EXPECT_TRUE(closed);
    // Close1Ms holds the measured length of the completed close travel, 600 at MotorTime 1000.
    EXPECT_GT(state[protocol::Close1Ms], 0);
    // An empty texts shows that no read or write reported a failure along the way.
    EXPECT_TRUE(texts.empty());
}

TEST(ClientAgainstFaultySim, EachFaultFailsTheOperationWithItsText) {
    // Each fault gets a fresh TCP simulator. Both a read and a single-register write must fail
    // under every one of them.
    for (const char* fault : {"silent", "bad-crc", "short", "delay:400"}) {
        sim::SimulatorConfig config;
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        std::string error;
        // Add parses the fault spec and fills error when it refuses it.
        ASSERT_TRUE(config.faults.Add(fault, error)) << error;
        sim::Simulator controller(config);
        ASSERT_TRUE(controller.Start()) << controller.LastError();
        transport::DeviceLink link("127.0.0.1", controller.TcpPort());
        link.localInterface = "127.0.0.1";
        link.timeout = 100;
        ASSERT_TRUE(link.Open());
        // There is no assert after this poll. If the link never opened, the expectations below
        // fail instead.
        for (int i = 0; i < 300 && !link.IsOpen(); ++i) platform::SleepMs(10);
        std::vector<std::string> texts;
        device::ModbusClient client(&link, 1, [&](const std::string& t) { texts.push_back(t); });
        std::uint16_t state[protocol::kStateRegCount];
        const std::uint32_t start = platform::TickCount();
        EXPECT_FALSE(client.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, state)) << fault;
        EXPECT_FALSE(client.WriteRegister(protocol::BeepCmd, 100)) << fault;
        // Both failing operations together must give up within 2000 ticks, so a fault may not
        // stall the client for long.
        EXPECT_LT(platform::TicksSince(start), 2000u) << fault;
        // Exactly one text per failed operation, in call order, compared word for word.
        EXPECT_EQ(texts, (std::vector<std::string>{"Не удалось выполнить MODBUS команду Func=3...",
                                                   "Не удалось выполнить MODBUS команду Func=6..."}))
            << fault;
    }
}

// The lambda turns Setup::name into the test name suffix, giving one run over the pty and one over
// TCP.
INSTANTIATE_TEST_SUITE_P(Transports, ClientAgainstSim,
                         ::testing::Values(Setup{"pty", sim::SimulatorConfig::Kind::kPty},
                                           Setup{"tcp", sim::SimulatorConfig::Kind::kTcp}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
