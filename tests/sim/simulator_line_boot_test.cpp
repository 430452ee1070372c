// Boot loaders of several stand-in controllers on one line: each restarted
// alone by the restart command to its address, the others answering Modbus
// meanwhile, two at once colliding, and one whose flash refuses blocks.
#include <gtest/gtest.h>

#include "protocol/device_constants.h"
#include "protocol/device_record.h"
#include "simulator_fixture.h"
#include "support/boot_sum.h"

namespace {

using namespace protocol;
using namespace simfixture;

sim::SimulatorConfig ThreeOnOneLine() {
    sim::SimulatorConfig config = Tcp();
    config.address = 1;
    config.moreAddresses = {5, 9};
    return config;
}

bool AnswersModbus(const Client& client, std::uint8_t address) {
    const Bytes read = simtest::ReadRequest(address, 4, 0, 32);
    return simtest::Values(client.Exchange(read, 69, 300), read).size() == 32;
}

// A whole boot-loader reply that adds up to 0.
bool Sound(const Bytes& reply, std::size_t length, char command) {
    return reply.size() == length && reply[0] == 0x24 && reply[1] == command && testsupport::BootSum(reply) == 0;
}

TEST(SimulatorLineBootTest, EachControllerHasItsOwnBootLoaderAndTwoAtOnceCollide) {
    auto simulator = Started(ThreeOnOneLine());
    Client client = Connect(*simulator);
    EXPECT_TRUE(client.Exchange(simtest::kPingRequest, 3, 200).empty()) << "no boot loader up yet";

    const Bytes restart5 = simtest::WriteRequest(5, RestartRegister, RestartGuard);
    ASSERT_EQ(client.Exchange(restart5, 8), restart5);
    EXPECT_TRUE(simulator->InBootLoader(1));
    EXPECT_FALSE(simulator->InBootLoader(0));
    EXPECT_FALSE(simulator->InBootLoader(2));
    // One boot loader up: its frames answered whole, the others still at
    // their addresses, the restarted one silent there.
    EXPECT_TRUE(Sound(client.Exchange(simtest::kPingRequest, 3), 3, 'A'));
    EXPECT_TRUE(Sound(client.Exchange(simtest::kIdentifyRequest, 134), 134, 'M'));
    EXPECT_TRUE(AnswersModbus(client, 1));
    EXPECT_TRUE(AnswersModbus(client, 9));
    EXPECT_FALSE(AnswersModbus(client, 5));

    // A second one: both answer every frame, and no reply survives, not even
    // two identical pings.
    const Bytes restart9 = simtest::WriteRequest(9, RestartRegister, RestartGuard);
    ASSERT_EQ(client.Exchange(restart9, 8), restart9);
    ASSERT_TRUE(simulator->InBootLoader(2));
    for (const Bytes* request : {&simtest::kPingRequest, &simtest::kAppSumRequest}) {
        const std::size_t length = request == &simtest::kPingRequest ? 3 : 7;
        const Bytes garbled = client.Exchange(*request, length);
        EXPECT_EQ(garbled.size(), length) << "both answered";
        EXPECT_FALSE(Sound(garbled, length, static_cast<char>((*request)[1])));
    }
    EXPECT_TRUE(AnswersModbus(client, 1)) << "the one still running keeps answering";

    // StartApp reaches both: each leaves its boot loader.
    client.Exchange(simtest::kStartRequest, 3);
    EXPECT_TRUE(simtest::WaitUntil([&] { return !simulator->InBootLoader(1) && !simulator->InBootLoader(2); }));
    EXPECT_TRUE(AnswersModbus(client, 5));
    EXPECT_TRUE(AnswersModbus(client, 9));
}

TEST(SimulatorLineBootTest, RefusedBlocksStayWithTheirController) {
    auto simulator = Started(ThreeOnOneLine());
    simulator->SetRefuseBlocks(true, 1);
    Client client = Connect(*simulator);
    const std::vector<std::uint8_t> before = simulator->FlashImage(1);
    std::vector<std::uint8_t> block(128, 0x5A);
    const Bytes write = simtest::WriteBlockRequest(ApplicationAddress + 128, block.data(), block.size());

    simulator->EnterBootLoader(1);
    const Bytes refused = client.Exchange(write, 6);
    ASSERT_TRUE(Sound(refused, 6, 'F'));
    EXPECT_EQ(refused[4], 0) << "status 0: not written";
    EXPECT_EQ(simulator->FlashImage(1), before);
    client.Exchange(simtest::kStartRequest, 3);
    ASSERT_TRUE(simtest::WaitUntil([&] { return !simulator->InBootLoader(1); }));

    // Another controller's boot loader writes the same block.
    simulator->EnterBootLoader(2);
    const Bytes written = client.Exchange(write, 6);
    ASSERT_TRUE(Sound(written, 6, 'F'));
    EXPECT_EQ(written[4], 1);
}

}  // namespace
