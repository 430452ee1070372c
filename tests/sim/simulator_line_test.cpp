// The stand-in controller in-process on each kind of line, a real
// pseudo-terminal, a serial port by number and a loopback socket: exchanges,
// clients that come and go, exclusive mode, the link and a busy port.
#include "sim/simulator.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "protocol/device_constants.h"
// Before the fixture: on Windows its child helpers bring <windows.h>, whose
// PURGE_* and SETRTS macros would clash with the port's own constants.
#include "transport/com_port.h"
#include "simulator_fixture.h"
#include "support/com_alias.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace {

using namespace protocol;
using namespace simfixture;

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
    transport::ComPort client;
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
        transport::ComPort second;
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

}  // namespace
