// The stand-in controller in-process, served on a real pseudo-terminal and a
// real loopback socket: exchanges, reconnecting clients, faults as a client
// sees them, restart, the state file, the link and the control commands.
#include "sim/simulator.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "transport/com_port.h"
#include "support/com_alias.h"
#include "support/line_client.h"
#include "support/pty_pair.h"
#include "support/sim_line.h"
#include "protocol/device_constants.h"
#include "sim/control_console.h"
#include "support/temp_dir.h"

namespace {

using namespace modbus;
using simtest::Bytes;
using simtest::Client;

const Bytes kReadState = simtest::ReadRequest(1, 4, 0, 32);
const Bytes kReadSetup = simtest::ReadRequest(1, 3, 0, 12);

sim::SimulatorConfig Pty() {
    sim::SimulatorConfig config;
    return simtest::UseSerialLine(config);
}
sim::SimulatorConfig Tcp() {
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kTcp;
    return config;
}
sim::SimulatorConfig WithFault(sim::SimulatorConfig config, const char* kind) {
    std::string error;
    EXPECT_TRUE(config.faults.Add(kind, error)) << error;
    return config;
}

// Started, or the test fails with the reason.
std::unique_ptr<sim::Simulator> Started(sim::SimulatorConfig config) {
    auto simulator = std::make_unique<sim::Simulator>(std::move(config));
    EXPECT_TRUE(simulator->Start()) << simulator->LastError();
    return simulator;
}

Client Connect(sim::Simulator& simulator, bool exclusive = true) {
    return simulator.TcpPort() ? simtest::ConnectTcp(simulator.TcpPort())
                               : simtest::OpenPty(simtest::SerialLinePath(simulator), exclusive);
}

#ifndef _WIN32
// Whether the pty's exclusive mode is set, seen through an open of our own
// (root may open it regardless, which is what makes the check possible).
int Exclusive(const std::string& path, std::chrono::microseconds hold = {}) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    close(fd);
    return exclusive;
}
#endif

class SimulatorLineTest : public ::testing::TestWithParam<sim::SimulatorConfig::Kind> {
protected:
    sim::SimulatorConfig Config() {
        return GetParam() == sim::SimulatorConfig::Kind::kTcp ? Tcp() : Pty();
    }
};

TEST_P(SimulatorLineTest, ServesTheStateAndSettingsBlocks) {
    auto simulator = Started(Config());
    const std::string& description = simulator->Description();
    if (GetParam() == sim::SimulatorConfig::Kind::kTcp)
        EXPECT_EQ(description, "tcp 127.0.0.1:" + std::to_string(simulator->TcpPort()));
    else
#ifdef _WIN32
        EXPECT_EQ(description, "com " + simtest::ProgramComPair().names().device);
#else
        EXPECT_EQ(description, "pty " + simulator->PtyPath());
#endif

    Client client = Connect(*simulator);
    ASSERT_TRUE(client.IsOpen());
    const Bytes state = client.Exchange(kReadState, 69);
    ASSERT_TRUE(CheckReadAnswer(state, kReadState));
    const auto values = simtest::Values(state, kReadState);
    const auto expected = simulator->StateRegs();
    EXPECT_EQ(values, std::vector<std::uint16_t>(expected.begin(), expected.end()));

    const auto setup = simtest::Values(client.Exchange(kReadSetup, 29), kReadSetup);
    ASSERT_EQ(setup.size(), 12u);
    EXPECT_EQ(setup[MotorTime], 15000);
}

TEST_P(SimulatorLineTest, WritesMoveTheValvesInRealTime) {
    auto simulator = Started(Config());
    Client client = Connect(*simulator);
    const Bytes motor = simtest::WriteRequest(1, MotorTime, 500);  // strokes of 300 and 315 ms
    ASSERT_EQ(client.Exchange(motor, 8), motor);
    const Bytes close = simtest::WriteRequest(1, ValveCmd, 1);
    ASSERT_EQ(client.Exchange(close, 8), close);
    EXPECT_TRUE(simtest::WaitUntil([&] {
        const auto s = simtest::Values(client.Exchange(kReadState, 69), kReadState);
        return s.size() == 32 && s[Valve1State] == kValveClosed && s[Valve2State] == kValveClosed;
    }));
    const auto s = simulator->StateRegs();
    EXPECT_EQ(s[Inputs] & 0x0F, kValve1ClosedEnd | kValve2ClosedEnd);
    EXPECT_EQ(s[Close1Ms], 300);
}

TEST_P(SimulatorLineTest, ClientThatComesBackIsServedAgain) {
    auto simulator = Started(Config());
    for (int round = 0; round < 3; ++round) {
        Client client = Connect(*simulator);
        ASSERT_TRUE(client.IsOpen()) << "round " << round;
        EXPECT_TRUE(CheckReadAnswer(client.Exchange(kReadState, 69), kReadState)) << "round " << round;
    }
}

TEST_P(SimulatorLineTest, OtherSlaveAndBrokenFramesGetNoReplyAndDoNotDerailTheLine) {
    auto simulator = Started(Config());
    Client client = Connect(*simulator);
    EXPECT_TRUE(client.Exchange(simtest::ReadRequest(2, 4, 0, 32), 1, 200).empty());
    Bytes broken = kReadState;
    broken[3] ^= 0x01;
    EXPECT_TRUE(client.Exchange(broken, 1, 200).empty());
    // Garbage glued to the front of a request: answered once the line is quiet.
    Bytes glued{0xFF, 0x00, 0x13};
    glued.insert(glued.end(), kReadState.begin(), kReadState.end());
    EXPECT_TRUE(CheckReadAnswer(client.Exchange(glued, 69), kReadState));
    EXPECT_EQ(client.Exchange(simtest::WithCrc({1, 0x2B, 0x0E, 1, 0}), 5), simtest::WithCrc({1, 0xAB, 1}));
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatorLineTest,
                         ::testing::Values(sim::SimulatorConfig::Kind::kPty, sim::SimulatorConfig::Kind::kTcp),
                         [](const auto& info) {
                             return info.param == sim::SimulatorConfig::Kind::kTcp ? "Tcp" : "Pty";
                         });

#ifdef _WIN32
TEST(SimulatorPtyTest, PseudoTerminalSessions) {
    GTEST_SKIP() << "Windows has no pseudo-terminals: their exclusive mode, clients coming and going, "
                    "a dropped line and the link are the POSIX endpoint's own";
}
#else
TEST(SimulatorPtyTest, ExclusiveModeEndsWithTheClientThatSetIt) {
    auto simulator = Started(Pty());
    const std::string path = simulator->PtyPath();
    {
        Client client = simtest::OpenPty(path, true);
        ASSERT_TRUE(client.IsOpen());
        ASSERT_TRUE(CheckReadAnswer(client.Exchange(kReadState, 69), kReadState));
        EXPECT_EQ(Exclusive(path), 1) << "kept while the client holds the port";
    }
    // Left set, it would keep every later (non-root) client out with EBUSY.
    EXPECT_TRUE(simtest::WaitUntil([&] { return Exclusive(path) == 0; }));
}

// A second program tries the port while a client polls. Root's open gets
// past the exclusive mode and is refused by the client's lock only after it;
// its close must not look like the client leaving.
TEST(SimulatorPtyTest, ARefusedSecondOpenerLeavesTheClientAndItsHoldAlone) {
    constexpr int kPort = 45;
    auto simulator = Started(Pty());
    const std::string path = simulator->PtyPath();
    testsupport::ComAlias alias(kPort, path);
    ComPort client;
    client.SetPortIndex(kPort - 1);
    ASSERT_TRUE(client.Open()) << client.GetErrorText();

    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::atomic<int> failures{0};
    std::thread poller([&] {
        for (int round = 0; round < 2000 && !stop; ++round) {
            Bytes reply(69);
            if (!client.Exchange(kReadState.data(), static_cast<std::uint32_t>(kReadState.size()), reply.data(), 69,
                                 1000, true) ||
                !CheckReadAnswer(reply, kReadState))
                ++failures;
            ++polls;
        }
    });
    ASSERT_TRUE(simtest::WaitUntil([&] { return polls >= 3; }));
    for (int attempt = 0; attempt < 5; ++attempt) {
        ComPort second;
        second.SetPortIndex(kPort - 1);
        EXPECT_FALSE(second.Open()) << "the port is the client's";
        // A plain open and close as well (root's open gets in; another
        // user's is refused by the exclusive mode).
        EXPECT_NE(Exclusive(path), 0) << "the client's exclusive hold stays";
        const int seen = polls;
        ASSERT_TRUE(simtest::WaitUntil([&] { return polls >= seen + 2; }));
    }
    // Brief opens one after another (a probe that opens, asks and closes),
    // held for different times: an opener that has gone again before the
    // controller looks who holds the port is not the client leaving either.
    for (int probe = 0; probe < 300; ++probe)
        ASSERT_NE(Exclusive(path, std::chrono::microseconds(probe % 40 * 25)), 0)
            << "the client's exclusive hold stays (probe " << probe << ")";
    stop = true;
    poller.join();
    EXPECT_EQ(failures, 0) << "no exchange of the client was disturbed";
    EXPECT_NE(Exclusive(path), 0) << "the client's exclusive hold stays";
    ASSERT_TRUE(CheckReadAnswer(
        [&] {
            Bytes reply(69);
            client.Exchange(kReadState.data(), static_cast<std::uint32_t>(kReadState.size()), reply.data(), 69, 1000,
                            true);
            return reply;
        }(),
        kReadState));
}

TEST(SimulatorPtyTest, RepliesNobodyReadDoNotReachTheNextClient) {
    auto simulator = Started(Pty());
    {
        // A client that gives up before reading its reply: the reply is
        // waiting in its input when it goes.
        Client leaving = simtest::OpenPty(simulator->PtyPath());
        ASSERT_TRUE(leaving.Send(kReadState));
        ASSERT_TRUE(simtest::WaitUntil([&] {
            int waiting = 0;
            return ioctl(leaving.Fd(), FIONREAD, &waiting) == 0 && waiting >= 69;
        }));
    }
    // The controller has seen it go before the next one comes.
    ASSERT_TRUE(simtest::WaitUntil([&] { return simulator->SessionsEnded() == 1; }));
    Client next = simtest::OpenPty(simulator->PtyPath());
    EXPECT_TRUE(next.Quiet(200).empty());
    EXPECT_TRUE(CheckReadAnswer(next.Exchange(kReadState, 69), kReadState));
}

TEST(SimulatorPtyTest, DropAfterKillsTheLineUntilTheClientReopens) {
    auto simulator = Started(WithFault(Pty(), "drop-after:2"));
    {
        Client client = simtest::OpenPty(simulator->PtyPath());
        EXPECT_EQ(client.Exchange(kReadSetup, 29).size(), 29u);
        EXPECT_EQ(client.Exchange(kReadSetup, 29).size(), 29u);
        EXPECT_TRUE(client.Exchange(kReadSetup, 29, 300).empty());
        EXPECT_TRUE(client.Exchange(kReadSetup, 29, 300).empty());
    }
    Client again = simtest::OpenPty(simulator->PtyPath());
    EXPECT_EQ(again.Exchange(kReadSetup, 29).size(), 29u);
}

TEST(SimulatorPtyTest, LinkNamesThePtyAndGoesWithIt) {
    testsupport::TempDir dir;
    const std::string link = dir.file("COM7");
    sim::SimulatorConfig config = Pty();
    config.linkPath = link;
    auto simulator = Started(config);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), simulator->PtyPath());
    {
        Client client = simtest::OpenPty(link);
        EXPECT_TRUE(CheckReadAnswer(client.Exchange(kReadState, 69), kReadState));
    }
    simulator->Stop();
    EXPECT_FALSE(std::filesystem::is_symlink(link));

    // A stale link from an earlier run is replaced; a file is never touched.
    std::filesystem::create_symlink("/dev/null", link);
    auto second = Started(config);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), second->PtyPath());
    second->Stop();

    dir.write("COM8", "keep me");
    config.linkPath = dir.file("COM8");
    sim::Simulator refused(config);
    EXPECT_FALSE(refused.Start());
    EXPECT_NE(refused.LastError().find("not a symbolic link"), std::string::npos) << refused.LastError();
    EXPECT_EQ(dir.read("COM8"), "keep me");
}
#endif

#ifndef _WIN32
// The serial-port endpoint by COM number, here aliased to a pseudo-terminal
// whose master plays the client (Windows runs it as the Lines/*/Pty cases).
TEST(SimulatorComTest, ServesThePortItsNumberNames) {
    testsupport::PtyPair line;
    testsupport::ComAlias alias(150, line.path());
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kCom;
    config.comPort = 150;
    auto simulator = Started(config);
    EXPECT_EQ(simulator->Description(), "com COM150");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(line.Send(std::string(kReadState.begin(), kReadState.end())));
        const std::string reply = line.Receive(69);
        EXPECT_TRUE(CheckReadAnswer(Bytes(reply.begin(), reply.end()), kReadState)) << "round " << round;
    }
    simulator->Stop();

    config.comPort = 151;  // no alias, above the fixed blocks
    sim::Simulator refused(config);
    EXPECT_FALSE(refused.Start());
    EXPECT_NE(refused.LastError().find("COM151"), std::string::npos) << refused.LastError();
}
#endif

TEST(SimulatorTcpTest, SecondClientIsTurnedAwayWhileTheFirstIsServed) {
    auto simulator = Started(Tcp());
    Client first = simtest::ConnectTcp(simulator->TcpPort());
    ASSERT_TRUE(CheckReadAnswer(first.Exchange(kReadState, 69), kReadState));
    Client second = simtest::ConnectTcp(simulator->TcpPort());
    ASSERT_TRUE(second.IsOpen());
    EXPECT_TRUE(simtest::SeesEof(second.Fd(), 3000));
    EXPECT_TRUE(CheckReadAnswer(first.Exchange(kReadState, 69), kReadState));
}

TEST(SimulatorTcpTest, PortInUseFailsTheStart) {
    auto first = Started(Tcp());
    sim::SimulatorConfig config = Tcp();
    config.tcpPort = first->TcpPort();
    sim::Simulator second(config);
    EXPECT_FALSE(second.Start());
    EXPECT_NE(second.LastError().find("cannot listen on 127.0.0.1:"), std::string::npos) << second.LastError();
}

TEST(SimulatorFaultTest, EachFaultShowsOnTheLine) {
    const Bytes write = simtest::WriteRequest(1, CleanTime, 60);
    {
        auto simulator = Started(WithFault(Tcp(), "silent"));
        Client client = Connect(*simulator);
        EXPECT_TRUE(client.Exchange(write, 8, 300).empty());
        EXPECT_EQ(simulator->SetupRegs()[CleanTime], 60) << "the request is carried out all the same";
    }
    {
        auto simulator = Started(WithFault(Tcp(), "bad-crc"));
        Client client = Connect(*simulator);
        const Bytes reply = client.Exchange(write, 8);
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_TRUE(std::equal(write.begin(), write.end() - 1, reply.begin()));
        EXPECT_NE(reply.back(), write.back());
    }
    {
        auto simulator = Started(WithFault(Tcp(), "short"));
        Client client = Connect(*simulator);
        const Bytes reply = client.Exchange(write, 8, 500);
        EXPECT_EQ(reply, Bytes(write.begin(), write.end() - 1));
    }
    {
        auto simulator = Started(WithFault(Tcp(), "delay:400"));
        Client client = Connect(*simulator);
        EXPECT_TRUE(client.Exchange(write, 8, 100).empty()) << "nothing before the delay";
        EXPECT_EQ(client.Read(8, 3000), write);
    }
    {
        auto simulator = Started(WithFault(Tcp(), "every-other"));
        Client client = Connect(*simulator);
        EXPECT_EQ(client.Exchange(write, 8), write);
        EXPECT_TRUE(client.Exchange(write, 8, 300).empty());
        EXPECT_EQ(client.Exchange(write, 8), write);
    }
    {
        auto simulator = Started(WithFault(Tcp(), "drop-after:2"));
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
    EXPECT_EQ(client.Exchange(restart, 8), restart);
    EXPECT_TRUE(simulator->InBootLoader());
    EXPECT_TRUE(client.Exchange(kReadState, 69, 300).empty());

    sim::SimulatorConfig boot = Tcp();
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
    EXPECT_TRUE(client.Exchange(kReadSetup, 29, 200).empty());
    const Bytes change = simtest::WriteRequest(9, ModbusAdr, 33);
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
        EXPECT_TRUE(dir.exists("state.ini")) << "written at start";
        Client client = Connect(*simulator);
        const Bytes write = simtest::WriteRequest(1, MotorTime, 4321);
        ASSERT_EQ(client.Exchange(write, 8), write);
        EXPECT_TRUE(simtest::WaitUntil(
            [&] { return dir.read("state.ini").find("MotorTime=4321") != std::string::npos; }))
            << "saved when it changed";
        const Bytes address = simtest::WriteRequest(1, ModbusAdr, 12);
        ASSERT_EQ(client.Exchange(address, 8), address);
    }
    auto again = Started(config);
    const auto setup = again->SetupRegs();
    EXPECT_EQ(setup[MotorTime], 4321);
    EXPECT_EQ(setup[ModbusAdr], 12);
    again->Stop();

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
        for (int i = 0; i < 200 && !stop; ++i) client.Exchange(kReadState, 69);
    });

    sim::ControlConsole console(*simulator);
    bool quit = false;
    EXPECT_EQ(console.Execute("trip 3", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Sensor3State], kSensorFlood);
    EXPECT_EQ(console.Execute("  sensor 4 0 ", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Sensor4State], kSensorDisconnected);
    EXPECT_EQ(console.Execute("clear 3", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Sensor3State], kSensorNormal);
    EXPECT_EQ(console.Execute("press", quit), "ok\n");
    EXPECT_NE(simulator->StateRegs()[Inputs] & kButton, 0);
    const std::string shown = console.Execute("show", quit);
    EXPECT_NE(shown.find("Sensor4State 0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Inputs 0x0105"), std::string::npos) << shown;
    EXPECT_EQ(console.Execute("release", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs()[Inputs] & kButton, 0);

    EXPECT_EQ(console.Execute("", quit), "");
    EXPECT_EQ(console.Execute("trip 5", quit).rfind("error:", 0), 0u);
    EXPECT_EQ(console.Execute("sensor 1 4", quit).rfind("error:", 0), 0u);
    EXPECT_EQ(console.Execute("trip", quit).rfind("error:", 0), 0u);
    EXPECT_EQ(console.Execute("dance", quit).rfind("error:", 0), 0u);
    EXPECT_NE(console.Execute("help", quit).find("trip N"), std::string::npos);
    EXPECT_FALSE(quit);
    console.Execute("quit", quit);
    EXPECT_TRUE(quit);

    stop = true;
    poller.join();
}

// Three controllers on one line, as an installer wires them.
sim::SimulatorConfig ThreeOnOneLine() {
    sim::SimulatorConfig config = Tcp();
    config.address = 1;
    config.moreAddresses = {5, 9};
    return config;
}

std::uint32_t SerialOf(const std::vector<std::uint16_t>& setup) {
    return setup.size() == kSetupRegCount ? std::uint32_t{setup[SerNumHi]} << 16 | setup[SerNumLo] : 0;
}

TEST(SimulatorLineOfSeveralTest, EachAddressIsItsOwnControllerAndOthersStaySilent) {
    auto simulator = Started(ThreeOnOneLine());
    ASSERT_EQ(simulator->UnitCount(), 3u);
    Client client = Connect(*simulator);
    const auto setupOf = [&](std::uint8_t address) {
        const Bytes read = simtest::ReadRequest(address, 3, 0, 12);
        return simtest::Values(client.Exchange(read, 29, 300), read);
    };
    EXPECT_EQ(SerialOf(setupOf(1)), sim::kDefaultSerialNumber) << "the first is the single controller of old";
    EXPECT_EQ(SerialOf(setupOf(5)), sim::kDefaultSerialNumber + 1);
    EXPECT_EQ(SerialOf(setupOf(9)), sim::kDefaultSerialNumber + 2);
    for (std::uint8_t silent : {2, 4, 6, 247})
        EXPECT_TRUE(client.Exchange(simtest::ReadRequest(silent, 3, 0, 12), 29, 150).empty()) << int{silent};

    // A write and a leak touch only their own controller.
    const Bytes write = simtest::WriteRequest(5, MotorTime, 4321);
    EXPECT_EQ(client.Exchange(write, 8), write);
    simulator->TripSensor(2, 2);
    for (std::size_t unit = 0; unit < 3; ++unit) {
        EXPECT_EQ(simulator->SetupRegs(unit)[MotorTime], unit == 1 ? 4321 : 15000) << unit;
        EXPECT_EQ(simulator->StateRegs(unit)[Sensor2State], unit == 2 ? kSensorFlood : kSensorNormal) << unit;
    }
    const Bytes state9 = simtest::ReadRequest(9, 4, 0, 32);
    const auto seen = simtest::Values(client.Exchange(state9, 69), state9);
    ASSERT_EQ(seen.size(), 32u);
    EXPECT_EQ(seen[Sensor2State], kSensorFlood);

    // A broadcast is carried out by every controller and answered by none.
    const Bytes everyone = simtest::WriteRequest(0, CleanTime, 600);
    EXPECT_TRUE(client.Exchange(everyone, 8, 200).empty());
    EXPECT_TRUE(simtest::WaitUntil([&] {
        return simulator->SetupRegs(0)[CleanTime] == 600 && simulator->SetupRegs(1)[CleanTime] == 600 &&
               simulator->SetupRegs(2)[CleanTime] == 600;
    }));
    EXPECT_EQ(simulator->UnitAt(9), std::optional<std::size_t>(2));
    EXPECT_FALSE(simulator->UnitAt(2).has_value());
}

TEST(SimulatorLineOfSeveralTest, StateFileKeepsEveryControllerAndBringsThemBack) {
    testsupport::TempDir dir;
    sim::SimulatorConfig config = ThreeOnOneLine();
    config.stateFile = dir.file("line.ini");
    config.serialNumber = 500;
    {
        auto simulator = Started(config);
        Client client = Connect(*simulator);
        const Bytes write = simtest::WriteRequest(9, AlarmTime, 42);
        ASSERT_EQ(client.Exchange(write, 8), write);
    }
    const std::string text = dir.read("line.ini");
    for (const char* section : {"[Controller]", "[Controller2]", "[Controller3]", "[Flash3]"})
        EXPECT_NE(text.find(section), std::string::npos) << section << " in\n" << text.substr(0, 400);

    // Without addresses the file's controllers come back as they were.
    sim::SimulatorConfig again = Tcp();
    again.stateFile = config.stateFile;
    auto restored = Started(again);
    ASSERT_EQ(restored->UnitCount(), 3u);
    const std::uint16_t addresses[] = {1, 5, 9};
    for (std::size_t unit = 0; unit < 3; ++unit) {
        const auto setup = restored->SetupRegs(unit);
        EXPECT_EQ(setup[ModbusAdr], addresses[unit]) << unit;
        EXPECT_EQ(setup[SerNumLo], 500 + unit) << unit;
        EXPECT_EQ(setup[AlarmTime], unit == 2 ? 42 : 5) << unit;
    }
}

TEST(SimulatorLineOfSeveralTest, RepeatedAddressStopsTheStart) {
    sim::SimulatorConfig config = ThreeOnOneLine();
    config.moreAddresses = {5, 1};
    sim::Simulator simulator(config);
    EXPECT_FALSE(simulator.Start());
    EXPECT_NE(simulator.LastError().find("address 1"), std::string::npos) << simulator.LastError();
}

TEST(SimulatorLineOfSeveralTest, ControlCommandsPickTheControllerByAddress) {
    auto simulator = Started(ThreeOnOneLine());
    sim::ControlConsole console(*simulator);
    bool quit = false;
    EXPECT_EQ(console.Execute("@9 trip 1", quit), "ok\n");
    EXPECT_EQ(console.Execute("trip 4", quit), "ok\n") << "without an address: the first controller";
    EXPECT_EQ(console.Execute("@5 press", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs(2)[Sensor1State], kSensorFlood);
    EXPECT_EQ(simulator->StateRegs(0)[Sensor1State], kSensorNormal);
    EXPECT_EQ(simulator->StateRegs(0)[Sensor4State], kSensorFlood);
    EXPECT_NE(simulator->StateRegs(1)[Inputs] & kButton, 0);
    EXPECT_EQ(simulator->StateRegs(0)[Inputs] & kButton, 0);
    const std::string shown = console.Execute("@5 show", quit);
    EXPECT_NE(shown.find("ModbusAdr 5 "), std::string::npos) << shown;

    for (const char* bad : {"@7 trip 1", "@0 show", "@x show", "@5", "@5 quit", "@9 trip 5"})
        EXPECT_EQ(console.Execute(bad, quit).rfind("error:", 0), 0u) << bad;
    EXPECT_NE(console.Execute("@7 show", quit).find("no controller at address 7"), std::string::npos);
    EXPECT_FALSE(quit);
}

}  // namespace
