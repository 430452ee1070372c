// DeviceRecord, the 44-byte firmware description inside every application
// image, and the layout of an application image around it. Header-only, so
// the stand-in controller's boot loader can share it without the updater.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace protocol {

// An application image starts at this flash address; the 4096 bytes below it
// hold the boot loader and are never part of an update.
inline constexpr std::uint32_t ApplicationAddress = 0x08001000;
inline constexpr std::uint32_t FlashAddress = 0x08000000;
inline constexpr std::uint32_t BootLoaderSize = ApplicationAddress - FlashAddress;
// The device record sits at this image offset (flash address 0x08001400).
inline constexpr std::uint32_t DeviceInfoOffset = 1024;
inline constexpr std::uint32_t DeviceInfoMagic = 0xB3B2B1B0;

#pragma pack(push, 1)
struct DeviceRecord {
    std::uint32_t magic;     // DeviceInfoMagic in a valid record
    char device[8];          // device name, NUL-terminated unless 8 characters long
    std::uint32_t size;      // image size in bytes
    std::uint32_t corrCode;  // makes the sum of the image's 32-bit words zero
    std::uint16_t ver;       // high byte major, low byte minor
    char cpu[18];            // processor name, NUL-terminated unless 18 characters long
    std::uint32_t hwId;      // board identifier
};
#pragma pack(pop)

static_assert(sizeof(DeviceRecord) == 44, "DEVICE_INFO is a 44-byte record on the wire and in flash");
static_assert(offsetof(DeviceRecord, size) == 12 && offsetof(DeviceRecord, corrCode) == 16 &&
              offsetof(DeviceRecord, ver) == 20 && offsetof(DeviceRecord, cpu) == 22 &&
              offsetof(DeviceRecord, hwId) == 40);
// The record is copied to and from little-endian bytes as it stands.
static_assert(std::endian::native == std::endian::little);

// An image holds its whole record only from this length on.
inline constexpr std::uint32_t MinImageWithInfo = DeviceInfoOffset + sizeof(DeviceRecord);
// Where the two fields the updater completes lie in an image.
inline constexpr std::uint32_t SizeOffset = DeviceInfoOffset + offsetof(DeviceRecord, size);
inline constexpr std::uint32_t CorrCodeOffset = DeviceInfoOffset + offsetof(DeviceRecord, corrCode);

inline DeviceRecord DeviceInfoFromBytes(const std::uint8_t* bytes) {
    DeviceRecord info;
    std::memcpy(&info, bytes, sizeof info);
    return info;
}

inline void DeviceInfoToBytes(const DeviceRecord& info, std::uint8_t* bytes) {
    std::memcpy(bytes, &info, sizeof info);
}

inline bool HasValidMagic(const DeviceRecord& info) { return info.magic == DeviceInfoMagic; }

// The texts the programs show for a record.
inline std::string DeviceText(const DeviceRecord& info) {
    return std::string(info.device, strnlen(info.device, sizeof info.device));
}
inline std::string CpuText(const DeviceRecord& info) {
    return std::string(info.cpu, strnlen(info.cpu, sizeof info.cpu));
}
inline std::string VersionText(std::uint16_t ver) {
    return std::to_string(ver >> 8) + "." + std::to_string(ver & 0xFF);
}
inline std::string Hex8Text(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// The sum, modulo 2^32, of the first n / 4 little-endian 32-bit words: an
// intact image gives 0; 1 to 3 trailing bytes are covered by no word.
inline std::uint32_t WordSum(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= n; i += 4)
        sum += static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    return sum;
}

}  // namespace protocol
