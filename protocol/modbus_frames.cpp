// Modbus RTU frame building and reply checks.
#include "protocol/modbus_frames.h"

#include <algorithm>
#include <array>

namespace protocol {

namespace {

// One table lookup per byte instead of eight shift steps; built at compile
// time from the same bitwise definition, so the two cannot drift apart.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

std::uint16_t Crc(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFFu]);
    return crc;
}

void PutU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFFu);
}

std::uint16_t GetU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// The CRC stored low byte first at frame[at], frame[at + 1].
std::uint16_t StoredCrc(std::span<const std::uint8_t> frame, std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] | (frame[at + 1] << 8));
}

// Slave, function and two 16-bit fields: the first six bytes of every
// request and of the function 16 confirmation.
void PutHead(std::uint8_t* frame, std::uint8_t slave, std::uint8_t function, std::uint16_t a, std::uint16_t b) {
    frame[0] = slave;
    frame[1] = function;
    PutU16(&frame[2], a);
    PutU16(&frame[4], b);
}

bool IsReadFunction(std::uint8_t function) {
    return function == kReadHoldingRegisters || function == kReadInputRegisters;
}

bool QuantityFits(std::size_t quantity) { return quantity >= 1 && quantity <= kMaxRegisters; }

// Seals a frame assembled in `frame` (length bytes, CRC not yet added) into
// `out`. Frames are assembled locally so that a refused build leaves `out`
// untouched.
std::size_t Seal(std::span<std::uint8_t> frame, std::size_t length, std::span<std::uint8_t> out) {
    if (out.size() < length + 2) return 0;
    AppendCRC(frame, length);
    std::copy_n(frame.begin(), length + 2, out.begin());
    return length + 2;
}

}  // namespace

std::uint16_t ModbusCRC(const std::uint8_t* bytes, std::uint16_t length) {
    if (bytes == nullptr) return 0xFFFF;
    return Crc(bytes, length);
}

std::uint16_t ModbusCRC(std::span<const std::uint8_t> bytes) { return Crc(bytes.data(), bytes.size()); }

std::size_t AppendCRC(std::span<std::uint8_t> frame, std::size_t length) {
    if (length > frame.size() || frame.size() - length < 2) return 0;
    const std::uint16_t crc = Crc(frame.data(), length);
    frame[length] = static_cast<std::uint8_t>(crc & 0xFFu);
    frame[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    return length + 2;
}

bool HasValidCRC(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) return false;
    const std::size_t body = frame.size() - 2;
    return Crc(frame.data(), body) == StoredCrc(frame, body);
}

std::size_t BuildReadRequest(std::uint8_t slave, std::uint8_t function, std::uint16_t first,
                             std::uint16_t quantity, std::span<std::uint8_t> out) {
    if (!IsReadFunction(function) || !QuantityFits(quantity)) return 0;
    std::array<std::uint8_t, kReadRequestLength> frame{};
    PutHead(frame.data(), slave, function, first, quantity);
    return Seal(frame, 6, out);
}

std::size_t BuildWriteSingleRequest(std::uint8_t slave, std::uint16_t address, std::uint16_t value,
                                    std::span<std::uint8_t> out) {
    std::array<std::uint8_t, kWriteSingleLength> frame{};
    PutHead(frame.data(), slave, kWriteSingleRegister, address, value);
    return Seal(frame, 6, out);
}

std::size_t BuildWriteMultipleRequest(std::uint8_t slave, std::uint16_t first,
                                      std::span<const std::uint16_t> values,
                                      std::span<std::uint8_t> out) {
    // The quantity is checked here, not left to the caller: a count past 32
    // would otherwise run off the end of any request buffer sized for the
    // controller.
    if (!QuantityFits(values.size())) return 0;
    const auto quantity = static_cast<std::uint16_t>(values.size());
    std::array<std::uint8_t, kMaxRequestLength> frame{};
    PutHead(frame.data(), slave, kWriteMultipleRegisters, first, quantity);
    frame[6] = static_cast<std::uint8_t>(2 * quantity);
    for (std::size_t i = 0; i < values.size(); ++i) PutU16(&frame[7 + 2 * i], values[i]);
    return Seal(frame, 7 + 2 * values.size(), out);
}

std::size_t BuildReadReply(std::uint8_t slave, std::uint8_t function,
                           std::span<const std::uint16_t> values, std::span<std::uint8_t> out) {
    if (!IsReadFunction(function) || !QuantityFits(values.size())) return 0;
    std::array<std::uint8_t, kMaxReplyLength> frame{};
    frame[0] = slave;
    frame[1] = function;
    frame[2] = static_cast<std::uint8_t>(2 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) PutU16(&frame[3 + 2 * i], values[i]);
    return Seal(frame, 3 + 2 * values.size(), out);
}

std::size_t BuildWriteMultipleReply(std::uint8_t slave, std::uint16_t first, std::uint16_t quantity,
                                    std::span<std::uint8_t> out) {
    if (!QuantityFits(quantity)) return 0;
    std::array<std::uint8_t, kWriteMultipleReplyLength> frame{};
    PutHead(frame.data(), slave, kWriteMultipleRegisters, first, quantity);
    return Seal(frame, 6, out);
}

bool CheckReadAnswer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> request) {
    if (request.size() < 6 || answer.size() < 3) return false;
    if (answer[0] != request[0]) return false;
    if (answer[1] != request[1]) return false;
    // The whole 16-bit quantity counts: a request for 258 registers must not
    // be satisfied by a reply carrying 2 of them.
    const std::size_t byteCount = 2 * std::size_t{GetU16(&request[4])};
    if (answer[2] != byteCount) return false;
    if (answer.size() < 5 + byteCount) return false;
    return Crc(answer.data(), 3 + byteCount) == StoredCrc(answer, 3 + byteCount);
}

bool CheckWriteMultipleAnswer(std::span<const std::uint8_t> answer, std::uint8_t slave,
                              std::uint16_t first, std::uint16_t quantity) {
    if (answer.size() < kWriteMultipleReplyLength) return false;
    // Another slave's confirmation on a shared RS-485 line says nothing about
    // whether ours took the write.
    if (answer[0] != slave) return false;
    if (answer[1] != kWriteMultipleRegisters) return false;
    if (GetU16(&answer[2]) != first) return false;
    if (GetU16(&answer[4]) != quantity) return false;
    return Crc(answer.data(), 6) == StoredCrc(answer, 6);
}

bool CheckWriteSingleAnswer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> request) {
    if (answer.size() < kWriteSingleLength || request.size() < kWriteSingleLength) return false;
    return std::equal(request.begin(), request.begin() + kWriteSingleLength, answer.begin());
}

}  // namespace protocol
