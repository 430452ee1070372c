// Modbus request handling of the stand-in controller.
#include "sim/modbus_slave.h"

#include <algorithm>
#include <array>

#include "protocol/device_constants.h"
#include "sim/controller.h"

namespace sim {

namespace {

using namespace protocol;

// The protocol's own limits on one request, beyond which the quantity field
// itself is malformed (illegal value) rather than merely out of our range.
constexpr std::uint16_t kMaxReadQuantity = 125;
constexpr std::uint16_t kMaxWriteQuantity = 123;

// Modbus fields are big-endian, so the bytes 0x01, 0x2C read as 300.
std::uint16_t GetU16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

// Builds the three-byte exception body (address, the function with its top bit set, the code) and
// returns what AppendCRC returns: the frame length with the CRC included. A kIllegalDataValue
// answer to function 6 from slave 5 begins 05 86 03.
std::size_t Exception(std::uint8_t slave, std::uint8_t function, std::uint8_t code, std::span<std::uint8_t> reply) {
    reply[0] = slave;
    reply[1] = static_cast<std::uint8_t>(function | 0x80u);
    reply[2] = code;
    return AppendCRC(reply, 3);
}

// Only an address refusal is answered as an illegal data address; every other failed status is
// answered as an illegal data value.
std::uint8_t ExceptionFor(WriteStatus status) {
    return status == WriteStatus::kIllegalAddress ? kIllegalDataAddress : kIllegalDataValue;
}

}  // namespace

std::size_t ModbusSlave::Handle(std::span<const std::uint8_t> request,
                                std::span<std::uint8_t, kMaxReplyLength> reply) {
    // A damaged frame, or a controller running its boot loader, gets silence before the address is
    // even read.
    if (!HasValidCRC(request) || controller_.InBootLoader()) return 0;
    const std::uint8_t slave = request[0];
    const bool broadcast = slave == 0;
    if (!broadcast && slave != controller_.Address()) return 0;

    const std::uint8_t function = request[1];
    const std::size_t length = request.size();
    // Replies carry the address the request came to: a write that changes
    // `ModbusAdr` is still answered from the old one.
    std::size_t replyLength = 0;

    switch (function) {
        case kReadHoldingRegisters:
        case kReadInputRegisters: {
            // A read is not served as a broadcast at all, because no one could receive its answer.
            if (broadcast) return 0;
            if (length != kReadRequestLength) return Exception(slave, function, kIllegalDataValue, reply);
            const std::uint16_t first = GetU16(&request[2]);
            const std::uint16_t quantity = GetU16(&request[4]);
            if (quantity < 1 || quantity > kMaxReadQuantity)
                return Exception(slave, function, kIllegalDataValue, reply);
            // The range check is done in size_t so that first + quantity cannot wrap. For example,
            // first 10 with quantity 3 against a block of 12 ends at 13, which is past the block,
            // so it is refused as an illegal address.
            const std::size_t blockSize = function == kReadHoldingRegisters ? kSetupRegCount : kStateRegCount;
            if (std::size_t{first} + quantity > blockSize)
                return Exception(slave, function, kIllegalDataAddress, reply);
            // The buffer is sized for the state block, and the setup block is copied into its
            // front. This relies on the setup block being no larger than the state block; the
            // check above keeps subspan inside the part that was filled.
            std::array<std::uint16_t, kStateRegCount> block{};
            if (function == kReadHoldingRegisters) {
                const auto setup = controller_.SetupRegs();
                std::copy(setup.begin(), setup.end(), block.begin());
            } else {
                block = controller_.StateRegs();
            }
            return BuildReadReply(slave, function, std::span(block).subspan(first, quantity), reply);
        }

        case kWriteSingleRegister: {
            if (length != kWriteSingleLength) {
                replyLength = Exception(slave, function, kIllegalDataValue, reply);
                break;
            }
            const std::uint16_t address = GetU16(&request[2]);
            const std::uint16_t value = GetU16(&request[4]);
            // The restart register never reaches WriteSetup. It is only acted on when the value
            // equals RestartGuard, and any other value is an illegal value.
            if (address == RestartRegister) {
                if (value != RestartGuard) {
                    replyLength = Exception(slave, function, kIllegalDataValue, reply);
                    break;
                }
                // The echo is built before the restart: the request is
                // acknowledged, then the boot loader takes over the line.
                std::copy(request.begin(), request.end(), reply.begin());
                controller_.EnterBootLoader();
                replyLength = length;
                break;
            }
            // A single write goes through the same WriteSetup as function 16, as a one-value span,
            // so both functions keep the same rules.
            const WriteStatus status = controller_.WriteSetup(address, std::span(&value, 1));
            if (status != WriteStatus::kOk) {
                replyLength = Exception(slave, function, ExceptionFor(status), reply);
                break;
            }
            // A successful single write is answered by echoing the request unchanged, CRC
            // included.
            std::copy(request.begin(), request.end(), reply.begin());
            replyLength = length;
            break;
        }

        case kWriteMultipleRegisters: {
            // Nine bytes is a header with no data and its CRC. Anything shorter has no byte count
            // at request[6] to read.
            if (length < 9) {
                replyLength = Exception(slave, function, kIllegalDataValue, reply);
                break;
            }
            const std::uint16_t first = GetU16(&request[2]);
            const std::uint16_t quantity = GetU16(&request[4]);
            const std::uint8_t byteCount = request[6];
            // The quantity, byte count and frame length must agree. For example, quantity 2 needs
            // a byte count of 4 and a frame of 9 + 4 = 13 bytes.
            if (quantity < 1 || quantity > kMaxWriteQuantity || byteCount != 2 * quantity ||
                length != 9u + byteCount) {
                replyLength = Exception(slave, function, kIllegalDataValue, reply);
                break;
            }
            // Malformed values are refused before addresses are checked. This check also keeps
            // quantity within kSetupRegCount, which keeps the loop below inside `values`.
            if (std::size_t{first} + quantity > kSetupRegCount) {
                replyLength = Exception(slave, function, kIllegalDataAddress, reply);
                break;
            }
            std::array<std::uint16_t, kSetupRegCount> values{};
            for (std::size_t i = 0; i < quantity; ++i) values[i] = GetU16(&request[7 + 2 * i]);
            const WriteStatus status = controller_.WriteSetup(first, std::span(values).first(quantity));
            replyLength = status == WriteStatus::kOk ? BuildWriteMultipleReply(slave, first, quantity, reply)
                                                     : Exception(slave, function, ExceptionFor(status), reply);
            break;
        }

        default:
            // Every function not listed here, including codes that happen to be valid Modbus, gets
            // an illegal-function exception.
            replyLength = Exception(slave, function, kIllegalFunction, reply);
            break;
    }
    // A broadcast is carried out but never answered: every slave on the
    // line would answer at once.
    return broadcast ? 0 : replyLength;
}

}  // namespace sim
