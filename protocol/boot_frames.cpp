/*
 * Builds boot-loader request frames into fixed-size arrays and checks their replies. Every frame
 * ends in a check byte from SetSum8, so that all its bytes sum to zero modulo 256. Each parser
 * runs CheckReply on the header and sum before it reads any field.
 */
#include "protocol/boot_frames.h"

#include <cstring>

namespace protocol {

std::uint8_t Sum8(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

void SetSum8(std::uint8_t* frame, std::size_t n) {
    // The check byte is the negated sum of the other bytes: bytes summing to 0x37 get check byte
    // 0xC9, and 0x37 + 0xC9 = 0x100, which is 0 modulo 256.
    frame[n - 1] = static_cast<std::uint8_t>(-Sum8(frame, n - 1));
}

void BuildSimpleRequest(std::uint8_t command, std::uint8_t (&out)[kSimpleRequestLength]) {
    out[0] = kBootRequestMark;
    out[1] = command;
    SetSum8(out, sizeof out);
}

void BuildIdentifyRequest(std::uint8_t (&out)[kIdentifyRequestLength]) {
    // Read 128 bytes from 0x1400: the device record and what follows it.
    const std::uint8_t frame[] = {kBootRequestMark, 'M', 0x00, 0x14, 0x80, 0};
    std::memcpy(out, frame, sizeof frame);
    SetSum8(out, sizeof out);
}

bool BuildWriteBlockRequest(std::uint32_t address, const std::uint8_t* data, std::uint32_t n,
                            std::uint8_t (&out)[kWriteBlockRequestLength]) {
    if (n < kMinBlock || n > kMaxBlock || !data) return false;
    out[0] = kBootRequestMark;
    out[1] = 'F';
    // The address goes out low byte first, and its bits above 16 are dropped: address 0x08001400
    // gives bytes 0x00, 0x14.
    out[2] = static_cast<std::uint8_t>(address);
    out[3] = static_cast<std::uint8_t>(address >> 8);
    out[4] = static_cast<std::uint8_t>(n);
    std::memset(out + 5, 0xFF, kMaxBlock);  // the bytes beyond n mean nothing
    std::memcpy(out + 5, data, n);
    SetSum8(out, sizeof out);
    return true;
}

bool CheckReply(const std::uint8_t* reply, std::size_t n, std::uint8_t command) {
    return reply && n >= 3 && reply[0] == kBootReplyMark && reply[1] == command && Sum8(reply, n) == 0;
}

bool ParseIdentifyReply(const std::uint8_t (&reply)[kIdentifyReplyLength], DeviceRecord& info) {
    if (!CheckReply(reply, sizeof reply, 'M')) return false;
    // The record starts at byte 5, after the reply header.
    info = DeviceInfoFromBytes(reply + 5);
    return true;
}

bool ParseWriteBlockReply(const std::uint8_t (&reply)[kWriteBlockReplyLength]) {
    return CheckReply(reply, sizeof reply, 'F') && reply[4] != 0;
}

bool ParseAppSumReply(const std::uint8_t (&reply)[kAppSumReplyLength], std::int32_t& sum) {
    if (!CheckReply(reply, sizeof reply, 'S')) return false;
    // The sum bytes are little-endian: bytes 01 02 03 04 give 0x04030201.
    sum = static_cast<std::int32_t>(std::uint32_t{reply[2]} | std::uint32_t{reply[3]} << 8 |
                                    std::uint32_t{reply[4]} << 16 | std::uint32_t{reply[5]} << 24);
    return true;
}

}  // namespace protocol
