// Modbus RTU frames as both programs and the stand-in controller exchange
// them: the CRC, request and reply builders, and the checks a reply must pass.
// Pure functions over byte buffers: no state, no I/O, no waiting.
//
// Byte order: register addresses, quantities and values travel high byte
// first; the CRC travels low byte first. Frames are delimited by their known
// length, never by line silence, so nothing here looks at timing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace protocol {

// Function codes the system uses.
inline constexpr std::uint8_t kReadHoldingRegisters = 3;
inline constexpr std::uint8_t kReadInputRegisters = 4;
inline constexpr std::uint8_t kWriteSingleRegister = 6;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

// The controller never gets more than 32 registers in one request, which
// bounds every buffer below.
inline constexpr std::uint16_t kMaxRegisters = 32;
inline constexpr std::size_t kReadRequestLength = 8;
inline constexpr std::size_t kWriteSingleLength = 8;       // request and its echo
inline constexpr std::size_t kWriteMultipleReplyLength = 8;
inline constexpr std::size_t kMaxRequestLength = 9 + 2 * kMaxRegisters;  // 73, function 16
inline constexpr std::size_t kMaxReplyLength = 5 + 2 * kMaxRegisters;    // 69, function 3/4

// Length of a function 3/4 reply carrying `quantity` registers.
constexpr std::size_t ReadReplyLength(std::uint16_t quantity) { return 5 + 2 * std::size_t{quantity}; }
// Length of a function 16 request carrying `quantity` registers.
constexpr std::size_t WriteMultipleRequestLength(std::uint16_t quantity) {
    return 9 + 2 * std::size_t{quantity};
}

// CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, no final XOR). An empty
// buffer gives 0xFFFF. The 16-bit length covers every frame of both programs.
std::uint16_t ModbusCRC(const std::uint8_t* bytes, std::uint16_t length);
std::uint16_t ModbusCRC(std::span<const std::uint8_t> bytes);

// Writes the CRC of frame[0 .. length-1] into frame[length] (low byte) and
// frame[length+1] (high byte). Returns length + 2, or 0 when the frame has no
// room for the CRC.
std::size_t AppendCRC(std::span<std::uint8_t> frame, std::size_t length);

// True when the frame holds at least an address, a function code and a CRC,
// and its last two bytes are the CRC of everything before them.
bool HasValidCRC(std::span<const std::uint8_t> frame);

// Request builders. Each writes a complete frame, CRC included, into `out`
// and returns its length; it returns 0 and leaves `out` alone when an
// argument is outside what the frame can carry or `out` is too small.

// Function 3 or 4: `quantity` registers (1..32) from `first`. 8 bytes.
std::size_t BuildReadRequest(std::uint8_t slave, std::uint8_t function, std::uint16_t first,
                             std::uint16_t quantity, std::span<std::uint8_t> out);

// Function 6: `value` into register `address`. 8 bytes; the reply echoes them.
std::size_t BuildWriteSingleRequest(std::uint8_t slave, std::uint16_t address, std::uint16_t value,
                                    std::span<std::uint8_t> out);

// Function 16: values.size() registers (1..32) from `first`, values in host
// order. 9 + 2n bytes.
std::size_t BuildWriteMultipleRequest(std::uint8_t slave, std::uint16_t first,
                                      std::span<const std::uint16_t> values,
                                      std::span<std::uint8_t> out);

// Reply builders, for the slave side (the stand-in controller) and tests.

// Function 3 or 4 reply carrying `values` (1..32, host order). 5 + 2n bytes.
std::size_t BuildReadReply(std::uint8_t slave, std::uint8_t function,
                           std::span<const std::uint16_t> values, std::span<std::uint8_t> out);

// Function 16 confirmation of `quantity` (1..32) registers from `first`. 8 bytes.
std::size_t BuildWriteMultipleReply(std::uint8_t slave, std::uint16_t first, std::uint16_t quantity,
                                    std::span<std::uint8_t> out);

// Reply checks. `answer` holds the bytes received; a shorter answer than the
// reply needs is rejected, bytes after its CRC are not looked at.

// A function 3/4 reply belongs to `request` and is intact: same slave, same
// function, byte count twice the requested quantity, good CRC.
bool CheckReadAnswer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> request);

// A function 16 reply confirms the write of `quantity` registers from
// `first` to `slave` and is intact.
bool CheckWriteMultipleAnswer(std::span<const std::uint8_t> answer, std::uint8_t slave,
                              std::uint16_t first, std::uint16_t quantity);

// A function 6 reply echoes the 8-byte request exactly, CRC included.
bool CheckWriteSingleAnswer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> request);

}  // namespace protocol
