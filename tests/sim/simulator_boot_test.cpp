// The stand-in controller's boot loader in-process, on a real pseudo-terminal
// and a real loopback socket: the restart into the boot loader, each
// command, an update block by block, the start back into the application,
// faults on boot-loader replies, and the flash kept in the state file.
#include <gtest/gtest.h>

#include <vector>

#include "support/boot_sum.h"
#include "support/line_client.h"
#include "support/sim_line.h"
#include "protocol/device_constants.h"
#include "sim/controller.h"
#include "sim/flash_memory.h"
#include "sim/simulator.h"
#include "sim/state_file.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"
#include "protocol/scrambler.h"

namespace {

using namespace protocol;
using simtest::Bytes;
using simtest::Client;

// Function 4 from register 0 for 32 registers at address 1; the answer is 69 bytes (3 of header,
// 64 of data, 2 of CRC), the length each Exchange below waits for.
const Bytes kReadState = simtest::ReadRequest(1, 4, 0, 32);
// A write of RestartGuard to RestartRegister; the application echoes its 8 bytes, and then the
// boot loader has the line.
const Bytes kRestart = simtest::WriteRequest(1, RestartRegister, RestartGuard);

// Only a pseudo-terminal line gets the serial settings from UseSerialLine; a TCP line keeps the
// defaults.
sim::SimulatorConfig Config(sim::SimulatorConfig::Kind kind) {
    sim::SimulatorConfig config;
    config.kind = kind;
    if (kind == sim::SimulatorConfig::Kind::kPty) simtest::UseSerialLine(config);
    return config;
}
sim::SimulatorConfig Tcp() { return Config(sim::SimulatorConfig::Kind::kTcp); }

// EXPECT rather than ASSERT: a failed start is reported with LastError, and the test goes on with
// the simulator it got.
std::unique_ptr<sim::Simulator> Started(sim::SimulatorConfig config) {
    auto simulator = std::make_unique<sim::Simulator>(std::move(config));
    EXPECT_TRUE(simulator->Start()) << simulator->LastError();
    return simulator;
}

// A nonzero TcpPort means the socket line; otherwise the client opens the pseudo-terminal the
// simulator serves.
Client Connect(sim::Simulator& simulator) {
    return simulator.TcpPort() ? simtest::ConnectTcp(simulator.TcpPort())
                               : simtest::OpenPty(simtest::SerialLinePath(simulator));
}

// Returns the four-byte sum the boot loader reports, or -2 for a reply that is short, does not add
// up to zero under BootSum, or lacks the 0x24 'S' head; -2 lies outside every 32-bit value, so it
// never passes for a real sum.
std::int64_t AppSum(const Client& client) {
    const Bytes reply = client.Exchange(simtest::kAppSumRequest, 7);
    if (reply.size() != 7 || testsupport::BootSum(reply) != 0 || reply[0] != 0x24 || reply[1] != 'S') return -2;
    // Bytes 2 to 5 are little-endian: 78 56 34 12 gives 0x12345678, and FF FF FF FF gives the
    // 0xFFFFFFFF of an erased or half-written application.
    return std::uint32_t{reply[2]} | std::uint32_t{reply[3]} << 8 | std::uint32_t{reply[4]} << 16 |
           std::uint32_t{reply[5]} << 24;
}

// Sends `image` the way the updater does: scrambled as one piece from
// DeviceSeed, in 128-byte blocks from 0x08001000. The status of each block.
std::vector<std::uint8_t> WriteImage(const Client& client, const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> wire(image);
    // Scrambled once over the whole copy from DeviceSeed, not block by block; the caller's image
    // stays plain for comparing with flash.
    protocol::Scramble(wire.data(), wire.size(), DeviceSeed);
    std::vector<std::uint8_t> statuses;
    // Blocks of 128 bytes with a shorter last one: 5000 bytes make 39 full blocks and one of 8, so
    // 40 statuses.
    for (std::size_t at = 0; at < wire.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, wire.size() - at);
        // The address is 0x1000 plus the offset into the image: the first block goes to 0x1000,
        // the next to 0x1080.
        const std::uint32_t address = 0x1000 + static_cast<std::uint32_t>(at);
        const Bytes reply = client.Exchange(simtest::WriteBlockRequest(address, &wire[at], n), 6);
        // A reply counts only with 6 bytes, a zero sum and 'F'; its status is byte 4.
        const bool ok = reply.size() == 6 && testsupport::BootSum(reply) == 0 && reply[1] == 'F';
        // 0xEE marks a missing or broken reply, apart from the statuses 1 and 0 the tests expect.
        statuses.push_back(ok ? reply[4] : 0xEE);
    }
    return statuses;
}

class SimulatorBootTest : public ::testing::TestWithParam<sim::SimulatorConfig::Kind> {};

TEST_P(SimulatorBootTest, RestartUpdateAndStartOverTheLine) {
    auto simulator = Started(Config(GetParam()));
    ASSERT_FALSE(simulator->InBootLoader()) << "the factory firmware runs";
    Client client = Connect(*simulator);
    ASSERT_TRUE(client.IsOpen());
    EXPECT_TRUE(client.Exchange(simtest::kPingRequest, 3, 200).empty()) << "the application ignores the boot loader's frames";

    // The echo comes back and InBootLoader holds right after it, so the restart takes effect once
    // the reply is sent.
    ASSERT_EQ(client.Exchange(kRestart, 8), kRestart);
    ASSERT_TRUE(simulator->InBootLoader());
    // The boot loader now owns the line: a Modbus read gets nothing in 200 ms, while a ping gets
    // the 3-byte 0x24 'A' reply.
    EXPECT_TRUE(client.Exchange(kReadState, 69, 200).empty()) << "the boot loader ignores Modbus";
    EXPECT_EQ(client.Exchange(simtest::kPingRequest, 3), (Bytes{0x24, 'A', 0x9B}));

    // 134 bytes summing to zero, with the device record from byte 5; before the update it still
    // shows the factory firmware.
    const Bytes identify = client.Exchange(simtest::kIdentifyRequest, 134);
    ASSERT_EQ(identify.size(), 134u);
    EXPECT_EQ(testsupport::BootSum(identify), 0);
    const protocol::DeviceRecord old = protocol::DeviceInfoFromBytes(identify.data() + 5);
    EXPECT_EQ(protocol::DeviceText(old), "BRENVOLT");
    EXPECT_EQ(old.ver, sim::kDefaultSoftVersion);

    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 5000, .version = 0x0209});
    const std::vector<std::uint8_t> statuses = WriteImage(client, image);
    // 5000 bytes in 128-byte blocks are 40 writes, each with status 1.
    EXPECT_EQ(statuses, std::vector<std::uint8_t>(40, 1));
    // With the whole image written the sum reads 0, where an erased or half-written application
    // reads 0xFFFFFFFF.
    EXPECT_EQ(AppSum(client), 0);
    const std::vector<std::uint8_t> flash = simulator->FlashImage();
    // Flash from its start holds the plain image, so each block was descrambled before it was
    // stored.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "descrambled into place";

    // After the 0x24 'R' reply the application has the line again: Modbus reads are answered and
    // pings are not.
    EXPECT_EQ(client.Exchange(simtest::kStartRequest, 3), (Bytes{0x24, 'R', 0x8A}));
    EXPECT_FALSE(simulator->InBootLoader());
    const auto values = simtest::Values(client.Exchange(kReadState, 69), kReadState);
    ASSERT_EQ(values.size(), 32u);
    // SoftVersion comes from the new image, and SoftCS is the low 16 bits of corrCode in the
    // record the image carries at DeviceInfoOffset.
    EXPECT_EQ(values[SoftVersion], 0x0209);
    const protocol::DeviceRecord info = protocol::DeviceInfoFromBytes(image.data() + protocol::DeviceInfoOffset);
    EXPECT_EQ(values[SoftCS], info.corrCode & 0xFFFF);
    EXPECT_TRUE(client.Exchange(simtest::kPingRequest, 3, 200).empty());
}

TEST_P(SimulatorBootTest, BadBlocksAreRefusedAndABrokenUpdateCannotStart) {
    sim::SimulatorConfig config = Config(GetParam());
    // Starts straight in the boot loader, with the factory application still in flash.
    config.bootLoader = true;
    auto simulator = Started(config);
    Client client = Connect(*simulator);
    const std::vector<std::uint8_t> data(128, 0x11);
    // Both are refused with status 0: the first spans 0x0F80 to 0x1000, just below WriteImage's
    // first address, the second is 4 bytes at 0x7C00.
    for (const auto& [address, n] : std::vector<std::pair<std::uint32_t, std::size_t>>{{0x0F80, 128}, {0x7C00, 4}}) {
        const Bytes reply = client.Exchange(simtest::WriteBlockRequest(address, data.data(), n), 6);
        ASSERT_EQ(reply.size(), 6u);
        EXPECT_EQ(reply[4], 0) << std::hex << address;
    }
    // Byte 4 set to 3 and the last byte raised by 125, which balances byte 4 if it held 128, so
    // the sum still checks and only the content is wrong.
    Bytes tooShort = simtest::WriteBlockRequest(0x2000, data.data(), 128);
    tooShort[4] = 3;
    tooShort.back() = static_cast<std::uint8_t>(tooShort.back() + 125);
    ASSERT_EQ(testsupport::BootSum(tooShort), 0);
    EXPECT_EQ(client.Exchange(tooShort, 6).at(4), 0);
    // The refused writes left the application whole, so its sum still reads 0.
    EXPECT_EQ(AppSum(client), 0) << "refused writes left the application alone";

    // Half an update: no application, and the start is not answered.
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 4096});
    // 1024 bytes of a 4096-byte image are 8 blocks; the application is left incomplete, its sum
    // reads 0xFFFFFFFF and the start goes unanswered within 300 ms.
    WriteImage(client, std::vector<std::uint8_t>(image.begin(), image.begin() + 1024));
    EXPECT_EQ(AppSum(client), 0xFFFFFFFF);
    EXPECT_TRUE(client.Exchange(simtest::kStartRequest, 3, 300).empty());
    EXPECT_TRUE(simulator->InBootLoader());
}

// Each test above runs once on a pseudo-terminal and once on a socket, named Pty and Tcp.
INSTANTIATE_TEST_SUITE_P(Lines, SimulatorBootTest,
                         ::testing::Values(sim::SimulatorConfig::Kind::kPty, sim::SimulatorConfig::Kind::kTcp),
                         [](const auto& info) {
                             return info.param == sim::SimulatorConfig::Kind::kTcp ? "Tcp" : "Pty";
                         });

TEST(SimulatorBootFaultTest, BootLoaderRepliesSufferTheFaults) {
    {
        // Each block builds and ends its own simulator and client, so the two faults never mix.
        sim::SimulatorConfig config = Tcp();
        config.bootLoader = true;
        std::string error;
        // fail-block:3 gives the third of the 8 blocks in 1024 bytes status 0; the others are
        // still written with 1.
        ASSERT_TRUE(config.faults.Add("fail-block:3", error));
        auto simulator = Started(config);
        Client client = Connect(*simulator);
        const auto statuses = WriteImage(client, testsupport::SampleImage({.length = 1024}));
        EXPECT_EQ(statuses, (std::vector<std::uint8_t>{1, 1, 0, 1, 1, 1, 1, 1}));
    }
    {
        sim::SimulatorConfig config = Tcp();
        config.bootLoader = true;
        std::string error;
        // every-other drops every second reply: the first ping is answered, the second gets
        // nothing in 200 ms, the third is answered again.
        ASSERT_TRUE(config.faults.Add("every-other", error));
        auto simulator = Started(config);
        Client client = Connect(*simulator);
        EXPECT_EQ(client.Exchange(simtest::kPingRequest, 3).size(), 3u);
        EXPECT_TRUE(client.Exchange(simtest::kPingRequest, 3, 200).empty());
        EXPECT_EQ(client.Exchange(simtest::kPingRequest, 3).size(), 3u);
    }
}

TEST(SimulatorBootPowerUpTest, WithoutAnApplicationTheBootLoaderAnswers) {
    sim::SimulatorConfig config = Tcp();
    // An empty firmware leaves no application to run, so the simulator powers up in the boot
    // loader.
    config.firmware.emplace();  // an erased flash
    auto simulator = Started(config);
    EXPECT_TRUE(simulator->InBootLoader());
    Client client = Connect(*simulator);
    EXPECT_EQ(AppSum(client), 0xFFFFFFFF);
}

TEST(SimulatorBootStateTest, FlashSurvivesARestartOfTheSimulator) {
    testsupport::TempDir dir;
    sim::SimulatorConfig config = Tcp();
    config.stateFile = dir.file("state.ini");
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 3072, .version = 0x0305});
    {
        auto simulator = Started(config);
        // The factory flash goes into the state file at start, before any update.
        EXPECT_NE(dir.read("state.ini").find("[Flash]"), std::string::npos) << "the factory firmware is kept";
        Client client = Connect(*simulator);
        ASSERT_EQ(client.Exchange(kRestart, 8), kRestart);
        // 3072 bytes are 24 blocks, all written.
        ASSERT_EQ(WriteImage(client, image), std::vector<std::uint8_t>(24, 1));
        // Saved once the writes have settled, without waiting for the end.
        EXPECT_TRUE(simtest::WaitUntil([&] {
            // A fresh StateFile each time, read from disk until its flash record shows 0x0305,
            // proves the save happened while the simulator still ran.
            sim::StateFile file(dir.file("state.ini"));
            sim::ControllerSettings settings;
            sim::FlashMemory flash;
            return file.Load(settings) && file.ReadFlash(flash) && flash.Info().ver == 0x0305;
        }));
    }
    {
        // Powered up again: the new application runs at once.
        auto simulator = Started(config);
        // The flash comes back from the state file, so the new application runs at once.
        EXPECT_FALSE(simulator->InBootLoader());
        EXPECT_EQ(simulator->StateRegs()[SoftVersion], 0x0305);
        const std::vector<std::uint8_t> flash = simulator->FlashImage();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        Client client = Connect(*simulator);
        ASSERT_EQ(client.Exchange(kRestart, 8), kRestart);
        // An update broken off after its first block, then the end.
        WriteImage(client, std::vector<std::uint8_t>(image.begin(), image.begin() + 128));
    }
    // The flash saved after a single 128-byte block holds no whole application, so this start
    // lands in the boot loader.
    auto simulator = Started(config);
    EXPECT_TRUE(simulator->InBootLoader()) << "no intact application after the broken update";
}

}  // namespace
