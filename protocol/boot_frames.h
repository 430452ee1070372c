// Boot-loader frames as pure functions: requests start with '@' and the
// command letter, replies with '$' and the same letter, and the last byte of
// every frame makes all its bytes add up to 0 modulo 256. Multi-byte numbers
// are little-endian; the address field carries the low 16 bits of the flash
// address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/device_record.h"

namespace protocol {

inline constexpr std::uint8_t kBootRequestMark = 0x40;  // '@'
inline constexpr std::uint8_t kBootReplyMark = 0x24;    // '$'
inline constexpr std::size_t kSimpleRequestLength = 3;  // Ping, ReadAppSum, StartApp
inline constexpr std::size_t kIdentifyRequestLength = 6;
inline constexpr std::size_t kIdentifyReplyLength = 134;
inline constexpr std::size_t kWriteBlockRequestLength = 134;
inline constexpr std::size_t kWriteBlockReplyLength = 6;
inline constexpr std::size_t kAppSumReplyLength = 7;
inline constexpr std::size_t kSimpleReplyLength = 3;  // Ping, StartApp
inline constexpr std::uint32_t kMaxBlock = 128;
inline constexpr std::uint32_t kMinBlock = 4;

// The 8-bit sum of n bytes, and the check byte that completes a frame.
std::uint8_t Sum8(const std::uint8_t* bytes, std::size_t n);
void SetSum8(std::uint8_t* frame, std::size_t n);

// Requests. `command` is 'A' (Ping), 'S' (ReadAppSum) or 'R' (StartApp).
void BuildSimpleRequest(std::uint8_t command, std::uint8_t (&out)[kSimpleRequestLength]);
void BuildIdentifyRequest(std::uint8_t (&out)[kIdentifyRequestLength]);
// False, nothing built, for a length outside 4..128 or no data.
bool BuildWriteBlockRequest(std::uint32_t address, const std::uint8_t* data, std::uint32_t n,
                            std::uint8_t (&out)[kWriteBlockRequestLength]);

// Reply checks over exactly the expected number of bytes: the header must
// match and the bytes add up to 0.
bool CheckReply(const std::uint8_t* reply, std::size_t n, std::uint8_t command);
bool ParseIdentifyReply(const std::uint8_t (&reply)[kIdentifyReplyLength], DeviceRecord& info);
bool ParseWriteBlockReply(const std::uint8_t (&reply)[kWriteBlockReplyLength]);  // also status != 0
bool ParseAppSumReply(const std::uint8_t (&reply)[kAppSumReplyLength], std::int32_t& sum);

}  // namespace protocol
