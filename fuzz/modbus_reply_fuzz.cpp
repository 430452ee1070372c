// The monitor's Modbus reply checks on any bytes: the first byte says how
// many of the following bytes make the request (0..11, so requests too short
// to hold their fields come too), the rest is the reply as it arrived. No
// check reads past either buffer, and an accepted reply really is the answer
// to the request.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "device/modbus_client.h"
#include "protocol/modbus_frames.h"

namespace {

std::uint16_t U16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

// The CRC as the standard defines it, bit by bit, independent of the table
// or loop the code uses.
std::uint16_t ReferenceCrc(const std::uint8_t* bytes, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

bool CrcAt(const std::vector<std::uint8_t>& frame, std::size_t n) {
    return frame.size() >= n + 2 && ReferenceCrc(frame.data(), n) == (frame[n] | frame[n + 1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t requestLength = std::min<std::size_t>(data[0] % 12, size - 1);
    // Separate heap blocks of exactly their size: ASan catches a read one past either.
    const std::vector<std::uint8_t> request(data + 1, data + 1 + requestLength);
    const std::vector<std::uint8_t> answer(data + 1 + requestLength, data + size);

    const bool crcOk = protocol::HasValidCRC(answer);
    fuzz::Check(crcOk == (answer.size() >= 4 && CrcAt(answer, answer.size() - 2)), "HasValidCRC is wrong");

    const bool readOk = protocol::CheckReadAnswer(answer, request);
    if (readOk) {
        fuzz::Check(request.size() >= 6, "a read reply accepted for a request without a quantity");
        const std::size_t byteCount = 2u * U16(&request[4]);
        fuzz::Check(answer[0] == request[0] && answer[1] == request[1], "a read reply from another slave or function");
        fuzz::Check(answer[2] == byteCount && CrcAt(answer, 3 + byteCount), "a read reply of the wrong size or CRC");
    }

    // TakeReadReply for every quantity the request could mean, including
    // the ones the client never asks for.
    const std::uint16_t asked = request.size() >= 6 ? U16(&request[4]) : static_cast<std::uint16_t>(answer.size() / 2);
    for (const std::uint16_t quantity : {asked, std::uint16_t{0}, std::uint16_t{32}, std::uint16_t{33}}) {
        const std::size_t slots = std::clamp<std::size_t>(quantity, 1, protocol::kMaxRegisters);
        auto dest = std::make_unique<std::uint16_t[]>(slots);
        std::fill(dest.get(), dest.get() + slots, 0xBEEF);
        const bool taken = device::TakeReadReply(answer, request, quantity, dest.get());
        if (!taken) {
            fuzz::Check(std::all_of(dest.get(), dest.get() + slots, [](std::uint16_t v) { return v == 0xBEEF; }),
                        "a refused reply changed the destination");
            continue;
        }
        fuzz::Check(readOk && quantity >= 1 && quantity <= protocol::kMaxRegisters, "a reply taken that fails its check");
        fuzz::Check(answer[2] == 2 * quantity, "a reply taken for another quantity");
        for (std::size_t i = 0; i < quantity; ++i)
            fuzz::Check(dest[i] == U16(&answer[3 + 2 * i]), "a value taken in the wrong byte order");
    }

    if (request.size() >= 6) {
        const std::uint8_t slave = request[0];
        const std::uint16_t first = U16(&request[2]);
        const std::uint16_t quantity = U16(&request[4]);
        if (protocol::CheckWriteMultipleAnswer(answer, slave, first, quantity)) {
            fuzz::Check(answer.size() >= 8 && answer[0] == slave && answer[1] == protocol::kWriteMultipleRegisters &&
                            U16(&answer[2]) == first && U16(&answer[4]) == quantity && CrcAt(answer, 6),
                        "a write confirmation accepted that does not confirm the write");
        }
    }
    if (protocol::CheckWriteSingleAnswer(answer, request)) {
        fuzz::Check(request.size() >= 8 && answer.size() >= 8 && std::equal(request.begin(), request.begin() + 8, answer.begin()),
                    "a write echo accepted that is not the request");
    }
    return 0;
}
