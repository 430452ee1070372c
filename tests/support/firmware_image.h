// Sample firmware for tests: a believable application image with its device
// record, its Intel HEX text and its update package, all made on the spot, so
// no binary fixture needs to be kept.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_constants.h"
#include "protocol/device_record.h"
#include "protocol/scrambler.h"

namespace testsupport {

struct SampleFirmware {
    std::uint32_t length = 4096;  // image bytes from 0x08001000 on
    const char* device = "BRENVOLT";
    const char* cpu = "STM32F030C8T6";
    std::uint16_t version = 0x0203;  // 2.3
    std::uint32_t hwId = 7;
    // When set, Size and CorrCode are filled in so that the words add up to 0
    // (what a package holds); otherwise they hold junk, as in a linker's output
    // before the updater completes it.
    bool complete = true;
};

inline void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline protocol::DeviceRecord SampleInfo(const SampleFirmware& firmware) {
    protocol::DeviceRecord info{};
    info.magic = protocol::DeviceInfoMagic;
    std::memcpy(info.device, firmware.device, strnlen(firmware.device, sizeof info.device));
    std::memcpy(info.cpu, firmware.cpu, strnlen(firmware.cpu, sizeof info.cpu));
    info.ver = firmware.version;
    info.hwId = firmware.hwId;
    info.size = 0x12345678;
    info.corrCode = 0xCAFEF00D;
    return info;
}

// A Cortex-M application: the vector table (stack top in RAM, handlers in
// the application's flash, Thumb bit set), code-like bytes, the device record
// at offset 1024, and the rest of the code.
inline std::vector<std::uint8_t> SampleImage(const SampleFirmware& firmware = {}) {
    std::vector<std::uint8_t> image(firmware.length);
    std::uint32_t noise = 0x2545F491u ^ firmware.length;
    for (std::size_t i = 0; i < image.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        image[i] = static_cast<std::uint8_t>(noise >> 24);
    }
    for (std::size_t v = 0; v < 48 && v * 4 + 4 <= image.size(); ++v)
        PutWord(image, v * 4, v == 0 ? 0x20002000u : protocol::ApplicationAddress + 0x200u + 8u * v + 1u);
    if (image.size() >= protocol::MinImageWithInfo) {
        protocol::DeviceInfoToBytes(SampleInfo(firmware), image.data() + protocol::DeviceInfoOffset);
        if (firmware.complete) {
            PutWord(image, protocol::SizeOffset, static_cast<std::uint32_t>(image.size()));
            PutWord(image, protocol::CorrCodeOffset, 0);
            PutWord(image, protocol::CorrCodeOffset, 0u - protocol::WordSum(image.data(), image.size()));
        }
    }
    return image;
}

// One record with its checksum.
inline std::string HexRecord(std::uint32_t type, std::uint32_t address,
                             const std::vector<std::uint8_t>& data = {}) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(0u - sum));
    std::string text = ":";
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

inline std::string LinearAddressRecord(std::uint32_t high) {
    return HexRecord(4, 0, {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high)});
}

// `bytes` placed at flash address `address` as HEX text, 16 bytes a record,
// with an extended linear address record wherever the upper half changes.
inline std::string HexText(const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                           std::string_view lineEnd = "\r\n", bool endRecord = true) {
    std::string text;
    std::uint32_t high = 0xFFFFFFFFu;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint32_t here = address + static_cast<std::uint32_t>(at);
        if (here >> 16 != high) {
            high = here >> 16;
            text += LinearAddressRecord(high);
            text += lineEnd;
        }
        // A record never crosses a 64 KiB boundary.
        std::size_t count = std::min<std::size_t>({16, bytes.size() - at, 0x10000u - (here & 0xFFFFu)});
        text += HexRecord(0, here & 0xFFFF,
                          std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + count)));
        text += lineEnd;
        at += count;
    }
    if (endRecord) {
        text += HexRecord(1, 0);
        text += lineEnd;
    }
    return text;
}

// A firmware HEX file: boot loader and application as a linker would give them.
inline std::string FirmwareHex(const std::vector<std::uint8_t>& image, std::string_view lineEnd = "\r\n") {
    std::vector<std::uint8_t> flash(protocol::BootLoaderSize, 0x00);
    for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7);
    flash.insert(flash.end(), image.begin(), image.end());
    return HexText(flash, protocol::FlashAddress, lineEnd);
}

struct PackageFields {
    const char* signature = "FENK";
    bool setLength = false;
    std::int32_t length = 0;  // the length field, when setLength
    bool setSum = false;
    std::uint32_t sum = 0;    // the sum field, when setSum
};

// A package of `image`, made by hand so that each field can be spoiled.
inline std::string PackageBytes(const std::vector<std::uint8_t>& image, const PackageFields& fields = {}) {
    std::vector<std::uint8_t> data(image);
    protocol::Scramble(data.data(), data.size(), protocol::FileSeed);
    std::vector<std::uint8_t> header(12);
    std::memcpy(header.data(), fields.signature, 4);
    PutWord(header, 4, fields.setLength ? static_cast<std::uint32_t>(fields.length)
                                        : static_cast<std::uint32_t>(data.size()));
    PutWord(header, 8, fields.setSum ? fields.sum : protocol::WordSum(data.data(), data.size()));
    std::string bytes(header.begin(), header.end());
    bytes.append(data.begin(), data.end());
    return bytes;
}

}  // namespace testsupport
