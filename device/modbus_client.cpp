/*
 * Runs the Modbus master operations, each as one DeviceLink exchange. A request is built into a
 * stack buffer and sent with the exact reply length expected, and the reply is checked by the
 * protocol helpers. Every sent operation ends in Finish, which sets opResult and badReply together
 * and passes the operation's failure text to the sink when there is one. Callers read both fields
 * only after a call returns. Read values are copied out of the reply and byte-swapped in place.
 */
#include "device/modbus_client.h"

#include <cstring>
#include <span>

#include "transport/device_link.h"
#include "protocol/modbus_frames.h"

namespace device {

namespace {

// Posted on any failure of the matching operation, whatever its cause.
constexpr char kReadFailed[] = "Не удалось выполнить MODBUS команду Func=3...";
constexpr char kWriteFailed[] = "Не удалось выполнить MODBUS команду Func=6...";
constexpr char kWriteManyFailed[] = "Не удалось выполнить MODBUS команду Func=16...";

}  // namespace

// Swaps the two bytes of each value: 0x1234 becomes 0x3412.
void SwapRegisters(std::uint16_t count, std::uint16_t* values) {
    if (count == 0 || count > protocol::kMaxRegisters || !values) return;
    for (std::uint16_t i = 0; i < count; ++i) values[i] = static_cast<std::uint16_t>((values[i] >> 8) | (values[i] << 8));
}

bool TakeReadReply(std::span<const std::uint8_t> reply, std::span<const std::uint8_t> request,
                   std::uint16_t quantity, std::uint16_t* dest) {
    // The checks run in order: a reply shorter than a read of `quantity` is refused before
    // CheckReadAnswer sees it. Byte 2 must be the byte count, 2 × quantity, for example 6 for
    // three registers.
    if (!dest || quantity == 0 || quantity > protocol::kMaxRegisters || reply.size() < protocol::ReadReplyLength(quantity) ||
        !protocol::CheckReadAnswer(reply, request) || reply[2] != 2 * quantity)
        return false;
    // Register data starts after the address, function and byte count, at offset 3.
    std::memcpy(dest, reply.data() + 3, 2u * quantity);
    SwapRegisters(quantity, dest);
    return true;
}

void ModbusClient::PostText(const std::string& text) {
    if (post_) post_(text);
}

bool ModbusClient::Finish(bool exchanged, bool sound, const char* failedText) {
    opResult = exchanged && sound;
    // A reply cut short leaves its bytes waiting where no reply leaves none.
    std::uint32_t waiting = 0;
    // A sound exchange leaves this false. A failed exchange still counts as a bad reply when bytes
    // wait on an open link, because a reply cut short leaves them there; Available is asked only
    // when the link is open.
    badReply = !opResult && (exchanged || (link && link->IsOpen() && link->Available(waiting) && waiting > 0));
    if (!opResult) PostText(failedText);
    return opResult;
}

bool ModbusClient::ReadRegisters(std::uint8_t function, std::uint16_t first, std::uint16_t quantity,
                                 std::uint16_t* dest) {
    // Both flags are cleared first, so an early refusal below reports neither success nor a bad
    // reply and posts no text.
    opResult = badReply = false;
    if (quantity == 0 || quantity > protocol::kMaxRegisters || !dest) return false;
    // `dest` is zeroed before anything is sent, so after a failed read it holds zeros rather than
    // earlier values.
    std::memset(dest, 0, 2u * quantity);

    std::uint8_t request[protocol::kReadRequestLength];
    const std::size_t requestLength = protocol::BuildReadRequest(slaveAdr, function, first, quantity, request);
    std::uint8_t reply[256] = {};
    const auto replyLength = static_cast<std::uint16_t>(protocol::ReadReplyLength(quantity));
    // A request length of 0 means the builder refused, so nothing is sent and Finish reports a
    // failure.
    const bool exchanged = requestLength != 0 && link &&
                           link->Exchange(request, static_cast<std::uint16_t>(requestLength), reply, replyLength, 0);
    return Finish(exchanged,
                  exchanged && TakeReadReply(std::span(reply, replyLength), std::span(request, requestLength), quantity, dest),
                  kReadFailed);
}

bool ModbusClient::WriteRegister(std::uint16_t address, std::uint16_t value) {
    std::uint8_t request[protocol::kWriteSingleLength];
    protocol::BuildWriteSingleRequest(slaveAdr, address, value, request);
    std::uint8_t reply[protocol::kWriteSingleLength] = {};
    // The function 6 answer echoes the request, so the reply buffer has the request's length.
    const bool exchanged = link && link->Exchange(request, sizeof request, reply, sizeof reply, 0);
    return Finish(exchanged, exchanged && protocol::CheckWriteSingleAnswer(reply, request), kWriteFailed);
}

bool ModbusClient::WriteRegisters(std::uint16_t first, std::uint16_t quantity, const std::uint16_t* values) {
    std::uint8_t request[protocol::kMaxRequestLength];
    // The builder refuses a quantity outside 1..32 rather than overrun the request.
    const std::size_t requestLength =
        values ? protocol::BuildWriteMultipleRequest(slaveAdr, first, std::span(values, quantity), request) : 0;
    std::uint8_t reply[protocol::kWriteMultipleReplyLength] = {};
    const bool exchanged = requestLength != 0 && link &&
                           link->Exchange(request, static_cast<std::uint16_t>(requestLength), reply, sizeof reply, 0);
    // The function 16 answer is checked against the address, first register and quantity rather
    // than against the request bytes.
    return Finish(exchanged, exchanged && protocol::CheckWriteMultipleAnswer(reply, slaveAdr, first, quantity),
                  kWriteManyFailed);
}

}  // namespace device
