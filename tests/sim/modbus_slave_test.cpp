// The controller's Modbus side as a table of requests and the exact replies
// (or silence) they get, plus the writes behind them.
#include "sim/modbus_slave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_client.h"
#include "protocol/device_constants.h"
#include "sim/controller.h"

namespace {

using namespace protocol;
using simtest::Bytes;
using simtest::WithCrc;

// A Modbus exception reply: the function code with its high bit set, one exception code, then the
// CRC that WithCrc appends.
Bytes Exception(std::uint8_t slave, std::uint8_t function, std::uint8_t code) {
    return WithCrc({slave, static_cast<std::uint8_t>(function | 0x80), code});
}

// Sizes the buffer to the largest reply, lets BuildReadReply fill it and trims to the length it
// returns, so expected reads come from the protocol's own builder rather than hand-typed bytes.
Bytes ReadReply(std::uint8_t slave, std::uint8_t function, std::vector<std::uint16_t> values) {
    Bytes frame(kMaxReplyLength);
    frame.resize(BuildReadReply(slave, function, values, frame));
    return frame;
}

// The controller's clock is the fixture's tick, so time moves only when a test changes it; the
// slave serves that same controller.
class ModbusSlaveTest : public ::testing::Test {
protected:
    std::uint32_t tick = 0;
    // Declared before slave, which is built from it; members are initialized in declaration order,
    // so this order must stay.
    sim::Controller controller{[this] { return tick; }};
    sim::ModbusSlave slave{controller};

    // The slave writes into a buffer of the largest reply length and reports n. Only those n bytes
    // are returned, so a reply of 0 bytes becomes an empty Bytes, which the tests read as silence.
    Bytes Handle(const Bytes& request) {
        std::array<std::uint8_t, kMaxReplyLength> reply{};
        const std::size_t n = slave.Handle(request, reply);
        return Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

TEST_F(ModbusSlaveTest, RepliesAsTheTableSays) {
    // The serial number spans two 16-bit registers, low word first, as the last two values of the
    // 12-register read.
    const std::uint16_t lo = sim::kDefaultSerialNumber & 0xFFFF;
    const std::uint16_t hi = sim::kDefaultSerialNumber >> 16;
    struct Case {
        std::string name;
        Bytes request;
        Bytes reply;  // empty: silence
    };
    // The exception codes follow the Modbus meanings. Code 1 is an unknown function; code 2 is an
    // address outside a block, including counts that run past its end; code 3 is a bad count,
    // length or value. Requests for other slaves, broadcast reads, bad CRCs and frames too short
    // to hold one get no reply at all.
    const Case cases[] = {
        // The worked frames of the protocol description.
        {"read 12 holding", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0C, 0x45, 0xCF},
         ReadReply(1, 3, {1, 0, 0, 0, 15000, 5, 2000, 1800, 0, 0, lo, hi})},
        {"write 1000 and 5 to 4 and 5", {0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x04, 0x03, 0xE8, 0x00, 0x05, 0xB2, 0x2F},
         {0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x00, 0x09}},
        {"write 1000 to 9", {0x01, 0x06, 0x00, 0x09, 0x03, 0xE8, 0x59, 0x76},
         {0x01, 0x06, 0x00, 0x09, 0x03, 0xE8, 0x59, 0x76}},
        {"read holding 4..7", simtest::ReadRequest(1, 3, 4, 4), ReadReply(1, 3, {15000, 5, 2000, 1800})},
        {"read input 4..7", simtest::ReadRequest(1, 4, 4, 4), ReadReply(1, 4, {1, 1, 1, 1})},
        {"read input 31", simtest::ReadRequest(1, 4, 31, 1), ReadReply(1, 4, {0})},
        {"read holding past the block", simtest::ReadRequest(1, 3, 10, 3), Exception(1, 3, 2)},
        {"read 33 inputs", WithCrc({1, 4, 0, 0, 0, 33}), Exception(1, 4, 2)},
        {"read input 32", simtest::ReadRequest(1, 4, 32, 1), Exception(1, 4, 2)},
        {"read 0 registers", WithCrc({1, 3, 0, 0, 0, 0}), Exception(1, 3, 3)},
        {"read 126 registers", WithCrc({1, 4, 0, 0, 0, 126}), Exception(1, 4, 3)},
        {"read far address", WithCrc({1, 3, 0xFF, 0xFF, 0, 2}), Exception(1, 3, 2)},
        {"read with extra bytes", WithCrc({1, 3, 0, 0, 0, 1, 0}), Exception(1, 3, 3)},
        {"write register 12", simtest::WriteRequest(1, 12, 1), Exception(1, 6, 2)},
        {"write serial number", simtest::WriteRequest(1, SerNumLo, 1), Exception(1, 6, 2)},
        {"write address 0", simtest::WriteRequest(1, ModbusAdr, 0), Exception(1, 6, 3)},
        {"write valve command 2", simtest::WriteRequest(1, ValveCmd, 2), Exception(1, 6, 3)},
        {"restart with a wrong guard", simtest::WriteRequest(1, RestartRegister, RestartGuard ^ 1),
         Exception(1, 6, 3)},
        {"write multiple past the block", simtest::WriteMultipleRequest(1, 11, {0, 0}), Exception(1, 16, 2)},
        {"write multiple, wrong byte count", WithCrc({1, 16, 0, 4, 0, 2, 2, 0, 1}), Exception(1, 16, 3)},
        {"write multiple, 0 registers", WithCrc({1, 16, 0, 4, 0, 0, 0}), Exception(1, 16, 3)},
        {"write multiple, bad value", simtest::WriteMultipleRequest(1, 0, {0, 0}), Exception(1, 16, 3)},
        {"read coils", WithCrc({1, 1, 0, 0, 0, 1}), Exception(1, 1, 1)},
        {"device identification", WithCrc({1, 0x2B, 0x0E, 1, 0}), Exception(1, 0x2B, 1)},
        {"function 0", WithCrc({1, 0}), Exception(1, 0, 1)},
        {"another slave", simtest::ReadRequest(2, 3, 0, 12), {}},
        {"another slave, unknown function", WithCrc({2, 0x2B}), {}},
        {"bad CRC", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0C, 0x45, 0xCE}, {}},
        {"too short for a frame", {0x01, 0x03, 0x00}, {}},
        {"empty", {}, {}},
        {"broadcast read", simtest::ReadRequest(0, 3, 0, 12), {}},
        {"broadcast unknown function", WithCrc({0, 0x2B}), {}},
    };
    // Each case gets a fresh controller with a fixed clock, so a write accepted by one case cannot
    // change the replies of later ones.
    for (const Case& c : cases) {
        sim::Controller fresh([] { return 0u; });
        sim::ModbusSlave freshSlave(fresh);
        std::array<std::uint8_t, kMaxReplyLength> reply{};
        const std::size_t n = freshSlave.Handle(c.request, reply);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n)), c.reply) << c.name;
    }
}

// The multiple write at AlarmTime sets AlarmTime to 7 and SensorTime to 900, so SensorTime must be
// the register right after AlarmTime.
TEST_F(ModbusSlaveTest, WritesReachTheController) {
    EXPECT_EQ(Handle(simtest::WriteRequest(1, MotorTime, 3000)).size(), 8u);
    EXPECT_EQ(Handle(simtest::WriteMultipleRequest(1, AlarmTime, {7, 900})).size(), 8u);
    const auto setup = controller.SetupRegs();
    EXPECT_EQ(setup[MotorTime], 3000);
    EXPECT_EQ(setup[AlarmTime], 7);
    EXPECT_EQ(setup[SensorTime], 900);

    // A refused write leaves everything as it was.
    EXPECT_EQ(Handle(simtest::WriteMultipleRequest(1, MotorTime, {1, 2, 3, 4, 5, 6, 7, 8})), Exception(1, 16, 2));
    // Eight values from MotorTime run past the block, and none of them is written, not even those
    // that would have fit.
    EXPECT_EQ(controller.SetupRegs(), setup);
}

// Writes to address 0 are carried out, yet the slave returns 0 bytes for them.
TEST_F(ModbusSlaveTest, BroadcastWritesAreCarriedOutUnanswered) {
    EXPECT_TRUE(Handle(simtest::WriteRequest(0, CleanTime, 99)).empty());
    EXPECT_TRUE(Handle(simtest::WriteMultipleRequest(0, MotorTime, {4000, 3})).empty());
    const auto setup = controller.SetupRegs();
    EXPECT_EQ(setup[CleanTime], 99);
    EXPECT_EQ(setup[MotorTime], 4000);
    EXPECT_EQ(setup[AlarmTime], 3);
}

// The echo still comes from address 1. Afterwards address 1 is silent and address 5 answers, with
// register 0 now reading 5.
TEST_F(ModbusSlaveTest, NewAddressServesFromTheNextRequest) {
    const Bytes change = simtest::WriteRequest(1, ModbusAdr, 5);
    EXPECT_EQ(Handle(change), change) << "answered from the old address";
    EXPECT_TRUE(Handle(simtest::ReadRequest(1, 3, 0, 1)).empty());
    EXPECT_EQ(Handle(simtest::ReadRequest(5, 3, 0, 1)), ReadReply(5, 3, {5}));
}

// The correct guard is echoed first; from then on the controller is in the boot loader, and even
// valid Modbus requests get no reply.
TEST_F(ModbusSlaveTest, RestartEchoesThenTheBootLoaderHasTheLine) {
    const Bytes restart = simtest::WriteRequest(1, RestartRegister, RestartGuard);
    EXPECT_EQ(Handle(restart), restart);
    EXPECT_TRUE(controller.InBootLoader());
    EXPECT_TRUE(Handle(simtest::ReadRequest(1, 4, 0, 32)).empty());
    EXPECT_TRUE(Handle(WithCrc({1, 0x2B})).empty());
}

TEST_F(ModbusSlaveTest, BroadcastRestartIsCarriedOut) {
    EXPECT_TRUE(Handle(simtest::WriteRequest(0, RestartRegister, RestartGuard)).empty());
    EXPECT_TRUE(controller.InBootLoader());
}

// The 69 bytes of the full read are 32 registers × 2 = 64 data bytes, plus address, function, byte
// count and the two CRC bytes.
TEST_F(ModbusSlaveTest, EveryReplyPassesTheClientsChecks) {
    const Bytes read = simtest::ReadRequest(1, 4, 0, 32);
    const Bytes reply = Handle(read);
    EXPECT_EQ(reply.size(), 69u);
    EXPECT_TRUE(CheckReadAnswer(reply, read));
    EXPECT_TRUE(CheckWriteMultipleAnswer(Handle(simtest::WriteMultipleRequest(1, 4, {2000, 5})), 1, 4, 2));
    const Bytes write = simtest::WriteRequest(1, ValveCmd, 1);
    EXPECT_TRUE(CheckWriteSingleAnswer(Handle(write), write));
}

}  // namespace
