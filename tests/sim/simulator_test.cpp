// The stand-in controller in-process, seen by a client on its line: faults,
// a paced line, restart, address changes, the state file and the control
// commands.
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "protocol/device_constants.h"
#include "sim/control_console.h"
#include "simulator_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace protocol;
using namespace simfixture;

TEST(SimulatorFaultTest, EachFaultShowsOnTheLine) {
    // The normal reply to this write echoes its 8 bytes, so each fault shows as a change to that
    // echo.
    const Bytes write = simtest::WriteRequest(1, CleanTime, 60);
    {
        // Each block gets its own simulator with one fault, ended with the block.
        auto simulator = Started(WithFault(Tcp(), "silent"));
        Client client = Connect(*simulator);
        EXPECT_TRUE(client.Exchange(write, 8, 300).empty());
        // silent drops only the reply: nothing arrives in 300 ms, yet CleanTime took the value.
        EXPECT_EQ(simulator->SetupRegs()[CleanTime], 60) << "the request is carried out all the same";
    }
    {
        auto simulator = Started(WithFault(Tcp(), "bad-crc"));
        Client client = Connect(*simulator);
        const Bytes reply = client.Exchange(write, 8);
        ASSERT_EQ(reply.size(), 8u);
        // bad-crc keeps the length and all bytes but the last, which differs from the request's.
        EXPECT_TRUE(std::equal(write.begin(), write.end() - 1, reply.begin()));
        EXPECT_NE(reply.back(), write.back());
    }
    {
        auto simulator = Started(WithFault(Tcp(), "short"));
        Client client = Connect(*simulator);
        const Bytes reply = client.Exchange(write, 8, 500);
        // short sends 7 of the 8 bytes, the last one left off.
        EXPECT_EQ(reply, Bytes(write.begin(), write.end() - 1));
    }
    {
        auto simulator = Started(WithFault(Tcp(), "delay:400"));
        Client client = Connect(*simulator);
        // delay:400 holds the reply back: nothing in the first 100 ms, then the whole echo within
        // 3000 ms.
        EXPECT_TRUE(client.Exchange(write, 8, 100).empty()) << "nothing before the delay";
        EXPECT_EQ(client.Read(8, 3000), write);
    }
    {
        auto simulator = Started(WithFault(Tcp(), "every-other"));
        Client client = Connect(*simulator);
        // The first and third writes are echoed; the second gets nothing in 300 ms.
        EXPECT_EQ(client.Exchange(write, 8), write);
        EXPECT_TRUE(client.Exchange(write, 8, 300).empty());
        EXPECT_EQ(client.Exchange(write, 8), write);
    }
    {
        auto simulator = Started(WithFault(Tcp(), "drop-after:2"));
        // drop-after:2 counts per connection: each of two connections gets two replies and is then
        // closed, and the next is served again.
        for (int connection = 0; connection < 2; ++connection) {
            Client client = Connect(*simulator);
            EXPECT_EQ(client.Exchange(write, 8), write);
            EXPECT_EQ(client.Exchange(write, 8), write);
            EXPECT_TRUE(simtest::SeesEof(client.Fd(), 3000)) << "connection " << connection;
        }
    }
}

TEST(SimulatorTest, BaudPacesTheRequestAndTheReply) {
    sim::SimulatorConfig config = Tcp();
    // At 10 bits per byte 1200 baud carries 120 bytes a second, so the two legs take about 642 ms,
    // hence the 640 ms floor below.
    config.baud = 1200;  // 8 + 69 bytes: 67 + 575 ms on the wire
    auto simulator = Started(config);
    Client client = Connect(*simulator);
    const std::int64_t start = simtest::NowMs();
    ASSERT_EQ(client.Exchange(kReadState, 69, 5000).size(), 69u);
    EXPECT_GE(simtest::NowMs() - start, 640) << "a paced exchange cannot end sooner than the line allows";
}

TEST(SimulatorTest, RestartHandsTheLineToTheBootLoader) {
    auto simulator = Started(Tcp());
    Client client = Connect(*simulator);
    const Bytes restart = simtest::WriteRequest(1, RestartRegister, RestartGuard);
    // Echoed, then the boot loader holds the line, so a Modbus read gets nothing in 300 ms.
    EXPECT_EQ(client.Exchange(restart, 8), restart);
    EXPECT_TRUE(simulator->InBootLoader());
    EXPECT_TRUE(client.Exchange(kReadState, 69, 300).empty());

    sim::SimulatorConfig boot = Tcp();
    // A simulator configured with bootLoader starts there directly and is just as silent toward
    // Modbus.
    boot.bootLoader = true;
    auto booted = Started(boot);
    EXPECT_TRUE(booted->InBootLoader());
    Client other = Connect(*booted);
    EXPECT_TRUE(other.Exchange(kReadState, 69, 300).empty());
}

TEST(SimulatorTest, AddressChangeAppliesToTheNextRequest) {
    sim::SimulatorConfig config = Tcp();
    config.address = 9;
    auto simulator = Started(config);
    Client client = Connect(*simulator);
    // kReadSetup goes to address 1, which a controller at 9 ignores.
    EXPECT_TRUE(client.Exchange(kReadSetup, 29, 200).empty());
    const Bytes change = simtest::WriteRequest(9, ModbusAdr, 33);
    // The echo still comes from 9; from the next request the address is 33, and the single setup
    // register read from 0 returns 33 in a 7-byte reply.
    EXPECT_EQ(client.Exchange(change, 8), change);
    const Bytes read = simtest::ReadRequest(33, 3, 0, 1);
    EXPECT_EQ(simtest::Values(client.Exchange(read, 7), read), std::vector<std::uint16_t>{33});
}

TEST(SimulatorTest, SettingsSurviveARestartOfTheSimulator) {
    testsupport::TempDir dir;
    sim::SimulatorConfig config = Tcp();
    config.stateFile = dir.file("state.ini");
    {
        auto simulator = Started(config);
        // The file exists right after start; later changes are saved while the simulator runs,
        // found by polling for MotorTime=4321.
        EXPECT_TRUE(dir.exists("state.ini")) << "written at start";
        Client client = Connect(*simulator);
        const Bytes write = simtest::WriteRequest(1, MotorTime, 4321);
        ASSERT_EQ(client.Exchange(write, 8), write);
        EXPECT_TRUE(simtest::WaitUntil(
            [&] { return dir.read("state.ini").find("MotorTime=4321") != std::string::npos; }))
            << "saved when it changed";
        const Bytes address = simtest::WriteRequest(1, ModbusAdr, 12);
        // The address change comes last and is still found by the next start.
        ASSERT_EQ(client.Exchange(address, 8), address);
    }
    auto again = Started(config);
    const auto setup = again->SetupRegs();
    EXPECT_EQ(setup[MotorTime], 4321);
    EXPECT_EQ(setup[ModbusAdr], 12);
    again->Stop();

    // Values set in the config win over the saved ones: address 5 over 12, and serial number 777,
    // which the file then holds after Stop.
    config.address = 5;  // the command line wins
    config.serialNumber = 777;
    auto overridden = Started(config);
    EXPECT_EQ(overridden->SetupRegs()[ModbusAdr], 5);
    EXPECT_EQ(overridden->SetupRegs()[SerNumLo], 777);
    overridden->Stop();
    EXPECT_NE(dir.read("state.ini").find("SerialNumber=777"), std::string::npos);
}

TEST(SimulatorTest, ForeignStateFileStopsTheStart) {
    testsupport::TempDir dir;
    // A file that is not a state file stops the start; the error names it and its content is left
    // unchanged.
    dir.write("notes.txt", "shopping list\n");
    sim::SimulatorConfig config = Tcp();
    config.stateFile = dir.file("notes.txt");
    sim::Simulator simulator(config);
    EXPECT_FALSE(simulator.Start());
    EXPECT_NE(simulator.LastError().find("notes.txt"), std::string::npos);
    EXPECT_EQ(dir.read("notes.txt"), "shopping list\n");
}

TEST(SimulatorTest, ControlCommandsWorkTheControllerWhileItServes) {
    auto simulator = Started(Tcp());
    Client client = Connect(*simulator);
    std::atomic<bool> stop{false};
    // A client polls the whole time, as the monitor would.
    std::thread poller([&] {
        // Up to 200 exchanges, ending sooner once stop is set.
        for (int i = 0; i < 200 && !stop; ++i) client.Exchange(kReadState, 69);
    });

    sim::ControlConsole console(*simulator);
    bool quit = false;
    // Each command answers "ok\n" and shows in the state registers at once, while the poller keeps
    // the line busy.
    EXPECT_EQ(console.Execute("trip 3", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Sensor3State], kSensorFlood);
    // Spaces before, between and after the words are tolerated.
    EXPECT_EQ(console.Execute("  sensor 4 0 ", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Sensor4State], kSensorDisconnected);
    EXPECT_EQ(console.Execute("clear 3", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Sensor3State], kSensorNormal);
    EXPECT_EQ(console.Execute("press", quit), "ok\n");
    EXPECT_NE(simulator->StateRegs()[Inputs] & kButton, 0);
    const std::string shown = console.Execute("show", quit);
    EXPECT_NE(shown.find("Sensor4State 0"), std::string::npos) << shown;
    // show prints register names with values, Inputs in hex; here the button pressed just before
    // is set.
    EXPECT_NE(shown.find("Inputs 0x0105"), std::string::npos) << shown;
    EXPECT_EQ(console.Execute("release", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Inputs] & kButton, 0);

    // An empty line gives no output; refused commands start with "error:", checked by rfind at
    // position 0.
    EXPECT_EQ(console.Execute("", quit), "");
    EXPECT_EQ(console.Execute("trip 5", quit).rfind("error:", 0), 0u);
    EXPECT_EQ(console.Execute("sensor 1 4", quit).rfind("error:", 0), 0u);
    EXPECT_EQ(console.Execute("trip", quit).rfind("error:", 0), 0u);
    EXPECT_EQ(console.Execute("dance", quit).rfind("error:", 0), 0u);
    EXPECT_NE(console.Execute("help", quit).find("trip N"), std::string::npos);
    EXPECT_FALSE(quit);
    // Only quit sets the flag; every command before it left it false.
    console.Execute("quit", quit);
    EXPECT_TRUE(quit);

    // Set before join, so the poller leaves its loop without finishing all 200 exchanges.
    stop = true;
    poller.join();
}

}  // namespace
