// Modbus RTU frames: CRC, builders against known frames, and reply checks.
#include "protocol/modbus_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS written straight from its definition, bit by bit.
std::uint16_t BitwiseCrc(const Bytes& bytes) {
    // Start at 0xFFFF and shift right, XORing 0xA001, the reflected form of the 0x8005 polynomial,
    // whenever the bit shifted out is 1.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Runs a builder into a roomy buffer and keeps what it wrote.
Bytes Built(const std::function<std::size_t(std::span<std::uint8_t>)>& build) {
    // 128 bytes is more than the largest frame these tests build; the builder's return value is
    // the length kept, so a refused build yields an empty vector.
    std::array<std::uint8_t, 128> buffer{};
    return Bytes(buffer.begin(), buffer.begin() + build(buffer));
}

Bytes WithByte(Bytes frame, std::size_t at, std::uint8_t value) {
    // at() throws on an index past the frame instead of writing past it.
    frame.at(at) = value;
    return frame;
}

// Recomputes the trailing CRC so only the field under test is wrong.
Bytes Resealed(Bytes frame) {
    // AppendCRC rewrites the last two bytes from the CRC of all bytes before them, so placeholder
    // zeros in literals like {..., 0, 0} become a valid CRC.
    protocol::AppendCRC(frame, frame.size() - 2);
    return frame;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char cell[4];
    for (std::uint8_t b : bytes) {
        // Each byte takes three characters, two hex digits and a space, plus the terminating NUL:
        // hence cell[4].
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    return text;
}

TEST(ModbusCRC, TableMatchesTheBitwiseDefinition) {
    // A fixed seed draws the same 3000 buffers on every run, so a failure reproduces; lengths from
    // 0 to 300 include empty input.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 300);
    for (int round = 0; round < 3000; ++round) {
        Bytes buffer(static_cast<std::size_t>(length(random)));
        for (auto& b : buffer) b = static_cast<std::uint8_t>(byte(random));
        // Both overloads are compared, the span form and the pointer-plus-length form; a length of
        // at most 300 fits the uint16 cast.
        ASSERT_EQ(protocol::ModbusCRC(buffer), BitwiseCrc(buffer)) << Hex(buffer);
        ASSERT_EQ(protocol::ModbusCRC(buffer.data(), static_cast<std::uint16_t>(buffer.size())),
                  BitwiseCrc(buffer));
    }
}

TEST(ModbusCRC, KnownValues) {
    // Empty input leaves the initial value 0xFFFF untouched, for both overloads and even with a
    // null pointer when the length is 0.
    EXPECT_EQ(protocol::ModbusCRC(Bytes{}), 0xFFFF);
    EXPECT_EQ(protocol::ModbusCRC(nullptr, 0), 0xFFFF);
    const std::string check = "123456789";  // the catalogue check value of CRC-16/MODBUS
    EXPECT_EQ(protocol::ModbusCRC(Bytes(check.begin(), check.end())), 0x4B37);
}

// Every worked frame, built by our builders, byte for byte.
TEST(ModbusFrames, WorkedFramesReproduce) {
    using namespace protocol;
    // Declared outside the table because the write-multiple lambda captures it by reference.
    const std::array<std::uint16_t, 2> twoValues = {1000, 5};
    struct Case {
        const char* what;
        std::function<std::size_t(std::span<std::uint8_t>)> build;
        Bytes expected;
    };
    // Each frame is slave, function, big-endian 16-bit fields, then the CRC low byte first; e.g.
    // 0x00 0x20 is the count 32, and the write-multiple byte count 0x04 is 2 registers times 2
    // bytes.
    const Case cases[] = {
        {"read 32 input registers from 0",
         [](auto out) { return BuildReadRequest(1, kReadInputRegisters, 0, 32, out); },
         {0x01, 0x04, 0x00, 0x00, 0x00, 0x20, 0xF1, 0xD2}},
        {"read 12 holding registers from 0",
         [](auto out) { return BuildReadRequest(1, kReadHoldingRegisters, 0, 12, out); },
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x0C, 0x45, 0xCF}},
        {"write 1 to register 3", [](auto out) { return BuildWriteSingleRequest(1, 3, 1, out); },
         {0x01, 0x06, 0x00, 0x03, 0x00, 0x01, 0xB8, 0x0A}},
        {"write 1000 to register 9", [](auto out) { return BuildWriteSingleRequest(1, 9, 1000, out); },
         {0x01, 0x06, 0x00, 0x09, 0x03, 0xE8, 0x59, 0x76}},
        {"write 1000 and 5 to registers 4 and 5",
         [&](auto out) { return BuildWriteMultipleRequest(1, 4, twoValues, out); },
         {0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x04, 0x03, 0xE8, 0x00, 0x05, 0xB2, 0x2F}},
        {"reply to the previous frame", [](auto out) { return BuildWriteMultipleReply(1, 4, 2, out); },
         {0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x00, 0x09}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes frame = Built(c.build);
        // Comparing hex strings makes a mismatch print both frames readably.
        EXPECT_EQ(Hex(frame), Hex(c.expected));
        EXPECT_TRUE(protocol::HasValidCRC(frame));
    }
    // cases[5] is the reply to the write-multiple request, so the checker must accept it for slave
    // 1, address 4, count 2.
    EXPECT_TRUE(CheckWriteMultipleAnswer(cases[5].expected, 1, 4, 2));
}

TEST(ModbusFrames, BuildersRefuseWhatAFrameCannotCarry) {
    using namespace protocol;
    // 33 values is one past 32, the largest count any builder accepts, as the refusals and the
    // exact fits below show.
    std::array<std::uint16_t, 33> values{};
    std::array<std::uint8_t, 128> out{};
    // The 0xAA fill and the zeroed tooSmall let the loops below detect any write by a refused
    // build.
    out.fill(0xAA);
    // 7 bytes is one short of the 8-byte read and write-single requests.
    std::array<std::uint8_t, 7> tooSmall{};
    struct Case {
        const char* what;
        std::function<std::size_t()> build;
    };
    // 32 registers need 7 header bytes, 64 data bytes and 2 CRC bytes, 73 in all, so the 72-byte
    // case is one byte short.
    const Case cases[] = {
        {"read of 0", [&] { return BuildReadRequest(1, 4, 0, 0, out); }},
        {"read of 33", [&] { return BuildReadRequest(1, 4, 0, 33, out); }},
        {"read with function 6", [&] { return BuildReadRequest(1, 6, 0, 1, out); }},
        {"read into 7 bytes", [&] { return BuildReadRequest(1, 4, 0, 1, tooSmall); }},
        {"write single into 7 bytes", [&] { return BuildWriteSingleRequest(1, 0, 0, tooSmall); }},
        {"write multiple of 0", [&] { return BuildWriteMultipleRequest(1, 0, {values.data(), 0}, out); }},
        {"write multiple of 33", [&] { return BuildWriteMultipleRequest(1, 0, values, out); }},
        {"write multiple of 32 into 72 bytes",
         [&] { return BuildWriteMultipleRequest(1, 0, {values.data(), 32}, std::span(out).first(72)); }},
        {"read reply of 33", [&] { return BuildReadReply(1, 3, values, out); }},
        {"read reply with function 16", [&] { return BuildReadReply(1, 16, {values.data(), 1}, out); }},
        {"write multiple reply of 0", [&] { return BuildWriteMultipleReply(1, 0, 0, out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Zero is the builders' only refusal value, since no frame has length 0.
        EXPECT_EQ(c.build(), 0u);
    }
    for (std::uint8_t b : out) ASSERT_EQ(b, 0xAA) << "a refused build wrote into its buffer";
    for (std::uint8_t b : tooSmall) ASSERT_EQ(b, 0) << "a refused build wrote into its buffer";

    // The largest frames fit exactly in the advertised sizes.
    std::array<std::uint8_t, kMaxRequestLength> request{};
    // 73 bytes: slave, function, address, count, byte count, 64 data bytes and the CRC.
    EXPECT_EQ(BuildWriteMultipleRequest(1, 0, {values.data(), 32}, request), kMaxRequestLength);
    std::array<std::uint8_t, kMaxReplyLength> reply{};
    // 69 bytes: slave, function, byte count, 64 data bytes and the CRC.
    EXPECT_EQ(BuildReadReply(1, 4, {values.data(), 32}, reply), kMaxReplyLength);
}

TEST(ModbusFrames, RegisterValuesTravelHighByteFirst) {
    const std::array<std::uint16_t, 3> values = {0x1234, 0xABCD, 0x00FF};
    const Bytes reply = Built([&](auto out) { return protocol::BuildReadReply(7, 3, values, out); });
    // substr keeps the bytes before the CRC: 9 bytes of 3 characters each is 27, and 13 bytes is
    // 39.
    EXPECT_EQ(Hex(reply).substr(0, 27), "07 03 06 12 34 AB CD 00 FF ");
    const Bytes write = Built([&](auto out) { return protocol::BuildWriteMultipleRequest(7, 0x0102, values, out); });
    EXPECT_EQ(Hex(write).substr(0, 39), "07 10 01 02 00 03 06 12 34 AB CD 00 FF ");
}

enum class Check { Read, WriteMultiple, WriteSingle };

TEST(ModbusFrames, ReplyChecks) {
    using namespace protocol;
    // Requests to slave 1: 32 input registers; 1000 and 5 to registers 4, 5; 1 to register 3.
    const Bytes readRequest = Built([](auto out) { return BuildReadRequest(1, 4, 0, 32, out); });
    std::array<std::uint16_t, 32> state{};
    // Register i holds i in both bytes, from 0x0000 up to 0x1F1F, so every data byte has a known
    // value.
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint16_t>(0x0100 * i + i);
    const Bytes readReply = Built([&](auto out) { return BuildReadReply(1, 4, state, out); });
    // The write-multiple reply echoes slave, function, start address 4 and count 2, without the
    // values.
    const Bytes multiReply = {0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x00, 0x09};
    const Bytes singleRequest = Built([](auto out) { return BuildWriteSingleRequest(1, 3, 1, out); });
    // 32 registers give a byte count of 64 at index 2 and a 69-byte frame, whose CRC occupies
    // indices 67 and 68.
    ASSERT_EQ(readReply.size(), 69u);
    ASSERT_EQ(readReply[2], 64);

    struct Case {
        const char* what;
        Check check;
        Bytes answer;
        bool accepted;
    };
    // Every mismatch case except those on the CRC itself is Resealed, so it fails on the field
    // named rather than on its CRC; exception replies set the top bit of the function code, 0x84
    // for 4.
    const Case cases[] = {
        {"read: intact", Check::Read, readReply, true},
        {"read: trailing bytes after the CRC are ignored", Check::Read,
         [&] { Bytes b = readReply; b.push_back(0x55); return b; }(), true},
        {"read: one data byte corrupted", Check::Read, WithByte(readReply, 20, readReply[20] ^ 0x01), false},
        {"read: CRC byte corrupted", Check::Read, WithByte(readReply, 68, readReply[68] ^ 0x80), false},
        {"read: function 3 reply to a function 4 request", Check::Read, Resealed(WithByte(readReply, 1, 3)), false},
        {"read: other slave", Check::Read, Resealed(WithByte(readReply, 0, 2)), false},
        {"read: wrong byte count", Check::Read, Resealed(WithByte(readReply, 2, 62)), false},
        {"read: exception reply", Check::Read, Resealed({0x01, 0x84, 0x02, 0, 0}), false},
        {"read: one byte short", Check::Read, Bytes(readReply.begin(), readReply.end() - 1), false},
        {"read: empty", Check::Read, {}, false},

        {"write multiple: intact", Check::WriteMultiple, multiReply, true},
        {"write multiple: other slave", Check::WriteMultiple, Resealed(WithByte(multiReply, 0, 2)), false},
        {"write multiple: function 6", Check::WriteMultiple, Resealed(WithByte(multiReply, 1, 6)), false},
        {"write multiple: other first address", Check::WriteMultiple, Resealed(WithByte(multiReply, 3, 5)), false},
        {"write multiple: address high byte", Check::WriteMultiple, Resealed(WithByte(multiReply, 2, 1)), false},
        {"write multiple: wrong count", Check::WriteMultiple, Resealed(WithByte(multiReply, 5, 3)), false},
        {"write multiple: CRC byte corrupted", Check::WriteMultiple, WithByte(multiReply, 7, 0x08), false},
        {"write multiple: exception reply", Check::WriteMultiple, Resealed({0x01, 0x90, 0x02, 0, 0}), false},
        {"write multiple: one byte short", Check::WriteMultiple, Bytes(multiReply.begin(), multiReply.end() - 1),
         false},

        {"write single: exact echo", Check::WriteSingle, singleRequest, true},
        {"write single: value byte differs", Check::WriteSingle, Resealed(WithByte(singleRequest, 5, 0)), false},
        {"write single: other slave", Check::WriteSingle, Resealed(WithByte(singleRequest, 0, 2)), false},
        {"write single: CRC low byte differs", Check::WriteSingle, WithByte(singleRequest, 6, 0), false},
        {"write single: CRC high byte differs", Check::WriteSingle, WithByte(singleRequest, 7, 0), false},
        {"write single: exception reply", Check::WriteSingle, Resealed({0x01, 0x86, 0x02, 0, 0}), false},
        {"write single: one byte short", Check::WriteSingle, Bytes(singleRequest.begin(), singleRequest.end() - 1),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + Hex(c.answer));
        bool accepted = false;
        switch (c.check) {
            // The read check is given the request, so slave, function and quantity are all
            // compared against it.
            case Check::Read: accepted = CheckReadAnswer(c.answer, readRequest); break;
            // The write-multiple check takes the expected slave, address and count directly
            // instead of a request.
            case Check::WriteMultiple: accepted = CheckWriteMultipleAnswer(c.answer, 1, 4, 2); break;
            // A write-single reply must echo the request byte for byte, CRC included, as the cases
            // on each CRC byte show.
            case Check::WriteSingle: accepted = CheckWriteSingleAnswer(c.answer, singleRequest); break;
        }
        EXPECT_EQ(accepted, c.accepted);
    }
}

TEST(ModbusFrames, ReadCheckWeighsTheWholeRequestedQuantity) {
    // A request for 0x0102 registers (never built by us, but possible bytes)
    // must not accept a reply of 2 registers just because the low byte says 2.
    const Bytes request = Resealed({0x01, 0x03, 0x00, 0x00, 0x01, 0x02, 0, 0});
    const std::array<std::uint16_t, 2> values = {1, 2};
    const Bytes reply = Built([&](auto out) { return protocol::BuildReadReply(1, 3, values, out); });
    EXPECT_FALSE(protocol::CheckReadAnswer(reply, request));
    EXPECT_TRUE(protocol::CheckReadAnswer(reply, Resealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0, 0})));
    EXPECT_FALSE(protocol::CheckReadAnswer(reply, Bytes{0x01, 0x03, 0x00}));  // truncated request
}

TEST(ModbusFrames, HasValidCRC) {
    const Bytes frame = {0x01, 0x06, 0x00, 0x03, 0x00, 0x01, 0xB8, 0x0A};
    EXPECT_TRUE(protocol::HasValidCRC(frame));
    EXPECT_FALSE(protocol::HasValidCRC(WithByte(frame, 3, 4)));
    EXPECT_FALSE(protocol::HasValidCRC(Bytes{0xFF, 0xFF}));  // CRC of nothing, but no frame
    std::array<std::uint8_t, 3> cramped{};
    // AppendCRC(buffer, n) writes the CRC after the first n bytes and returns n + 2, or 0 when
    // that exceeds the buffer: 2 + 2 = 4 is more than 3, while 1 + 2 = 3 fits.
    EXPECT_EQ(protocol::AppendCRC(cramped, 2), 0u);
    EXPECT_EQ(protocol::AppendCRC(cramped, 4), 0u);
    EXPECT_EQ(protocol::AppendCRC(cramped, 1), 3u);
}

}  // namespace
