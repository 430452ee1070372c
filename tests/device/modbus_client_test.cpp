// The Modbus master operations over a real link (a pseudo-terminal on COM201)
// against a scripted device.
#include "device/modbus_client.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "transport/device_link.h"
#include "protocol/modbus_frames.h"
#include "support/scripted_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Handed to the scripted device; the link opens on the number the device reports back, so both
// ends share one pseudo-terminal.
constexpr int kPort = 201;

// Builds a read reply into a buffer sized for the longest reply, then trims it to the length
// BuildReadReply returns.
Bytes ReadReply(std::uint8_t slave, std::uint8_t function, const std::vector<std::uint16_t>& values) {
    Bytes out(protocol::kMaxReplyLength);
    out.resize(protocol::BuildReadReply(slave, function, values, out));
    return out;
}

// Members are built in declaration order: the device before the link that takes its number, and
// posted before the client whose callback appends to it.
class ModbusClientTest : public ::testing::Test {
protected:
    // The client addresses slave 1, so every expected request starts with 0x01.
    ModbusClientTest() : client(&link, 1, [this](const std::string& t) { posted.push_back(t); }) {
        link.timeout = 60;
        EXPECT_TRUE(link.Open());
    }

    testsupport::ScriptedDevice device{kPort};
    transport::DeviceLink link{device.Number()};
    std::vector<std::string> posted;
    device::ModbusClient client;
};

// The first n values get their two bytes swapped, 0x1234 becoming 0x3412; counts 0 and 33 change
// nothing.
TEST(SwapRegisters, SwapsBytesOfUpTo32Values) {
    std::uint16_t v[33] = {0x1234, 0xABCD};
    device::SwapRegisters(2, v);
    EXPECT_EQ(v[0], 0x3412);
    EXPECT_EQ(v[1], 0xCDAB);
    v[0] = 0x1234;
    device::SwapRegisters(0, v);
    device::SwapRegisters(33, v);
    EXPECT_EQ(v[0], 0x1234);
}

// Function 4, address 0, quantity 0x20 = 32, then CRC F1 D2; the 8 passed to Answer matches this
// request's length.
TEST_F(ModbusClientTest, ReadOfAWholeStateBlockSendsTheWorkedFrameAndStoresHostOrder) {
    std::vector<std::uint16_t> values(32);
    for (std::uint16_t i = 0; i < 32; ++i) values[i] = static_cast<std::uint16_t>(0x1234 + i);
    device.Answer(8, ReadReply(1, 4, values));
    std::uint16_t dest[32];
    ASSERT_TRUE(client.ReadRegisters(4, 0, 32, dest));
    EXPECT_TRUE(client.opResult);
    EXPECT_EQ(device.Received(), (Bytes{0x01, 0x04, 0x00, 0x00, 0x00, 0x20, 0xF1, 0xD2}));
    EXPECT_EQ(std::vector<std::uint16_t>(dest, dest + 32), values);
    EXPECT_TRUE(posted.empty());
}

// opResult is set true before each call so the check proves a refused count clears it; no byte may
// reach the device.
TEST_F(ModbusClientTest, ReadOfZeroOr33RegistersSendsAndReportsNothing) {
    std::uint16_t dest[40] = {7};
    for (std::uint16_t quantity : {0, 33}) {
        client.opResult = true;
        EXPECT_FALSE(client.ReadRegisters(3, 0, quantity, dest));
        EXPECT_FALSE(client.opResult);
    }
    EXPECT_EQ(dest[0], 7);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(device.pty().Receive(1, 100), "");
}

// Every failure must zero all 12 values and post the same Func=3 text, also for function 4
// requests; badReply is true only when some reply came.
TEST_F(ModbusClientTest, FailedReadsClearTheDestinationAndPostTheFunction3Text) {
    const std::vector<std::uint16_t> twelve(12, 0xBEEF);
    Bytes corrupt = ReadReply(1, 3, twelve);
    // Flips a data bit without fixing the CRC.
    corrupt[5] ^= 0x01;
    Bytes cut = ReadReply(1, 3, twelve);
    cut.pop_back();
    struct Case {
        const char* what;
        std::uint8_t function;
        Bytes reply;
        bool bad;  // a reply came, but not a sound one
    };
    const Case cases[] = {
        {"no reply", 4, {}, false},
        {"corrupt data byte", 3, corrupt, true},
        {"cut short", 3, cut, true},
        {"function 3 reply to a function 4 request", 4, ReadReply(1, 3, twelve), true},
        {"another slave", 3, ReadReply(2, 3, twelve), true},
        {"exception reply", 3, {0x01, 0x83, 0x02, 0xC0, 0xF1}, true},
    };
    for (const Case& c : cases) {
        posted.clear();
        std::uint16_t dest[12];
        std::fill(std::begin(dest), std::end(dest), 0x5555);
        device.Answer(8, c.reply);
        EXPECT_FALSE(client.ReadRegisters(c.function, 0, 12, dest)) << c.what;
        device.Received();
        EXPECT_EQ(posted, std::vector<std::string>{"Не удалось выполнить MODBUS команду Func=3..."}) << c.what;
        EXPECT_EQ(std::count(std::begin(dest), std::end(dest), 0), 12) << c.what;
        EXPECT_EQ(client.badReply, c.bad) << c.what;
    }
}

// Function 6 writes 1000 (0x03E8) to register 9 and the echo is the answer; the second echo
// changes the value byte but keeps the old CRC.
TEST_F(ModbusClientTest, WriteRegisterAcceptsOnlyAnExactEcho) {
    const Bytes request = {0x01, 0x06, 0x00, 0x09, 0x03, 0xE8, 0x59, 0x76};
    device.Answer(8, request);
    EXPECT_TRUE(client.WriteRegister(9, 1000));
    EXPECT_EQ(device.Received(), request);
    EXPECT_TRUE(posted.empty());

    Bytes otherValue = request;
    otherValue[5] = 0xE9;
    device.Answer(8, otherValue);
    EXPECT_FALSE(client.WriteRegister(9, 1000));
    EXPECT_FALSE(client.opResult);
    EXPECT_EQ(posted, std::vector<std::string>{"Не удалось выполнить MODBUS команду Func=6..."});
}

// Function 16: start 4, quantity 2, byte count 4, words 1000 and 5 big-endian, then CRC; 13 bytes,
// matching the 13 passed to Answer.
TEST_F(ModbusClientTest, WriteRegistersSendsFunction16AndChecksTheConfirmation) {
    const std::uint16_t values[] = {1000, 5};
    device.Answer(13, {0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x00, 0x09});
    EXPECT_TRUE(client.WriteRegisters(4, 2, values));
    EXPECT_EQ(device.Received(), (Bytes{0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x04, 0x03, 0xE8, 0x00, 0x05, 0xB2, 0x2F}));

    // A failure after a success: false, OpResult false, the text posted.
    Bytes wrongQuantity(8);
    // Confirms start 4 but quantity 3, which disagrees with the 2 values written.
    wrongQuantity.resize(protocol::BuildWriteMultipleReply(1, 4, 3, wrongQuantity));
    device.Answer(13, wrongQuantity);
    EXPECT_FALSE(client.WriteRegisters(4, 2, values));
    EXPECT_FALSE(client.opResult);
    EXPECT_EQ(posted, std::vector<std::string>{"Не удалось выполнить MODBUS команду Func=16..."});
}

}  // namespace
