// The stand-in controller's application flash and its factory firmware.
#include "sim/flash_memory.h"

#include <algorithm>
#include <cstring>

#include "sim/controller.h"

namespace sim {

namespace {

constexpr std::uint32_t kDefaultImageSize = 12288;
constexpr std::uint32_t kDefaultHwId = 7;
constexpr char kDefaultDevice[] = "BRENVOLT";
constexpr char kDefaultCpu[] = "STM32F030C8T6";
// The correction word the factory image ends up with; its low half is the
// SoftCS a fresh controller reports.
constexpr std::uint32_t kDefaultCorrCode = 0x3E6D0000u | kDefaultSoftCS;
// A word right after the record that the build fills so the correction word
// comes out as above (a build stamp, as far as the application is concerned).
constexpr std::uint32_t kStampOffset = protocol::MinImageWithInfo;

void PutWord(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool FlashMemory::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
    if (!Covers(address, out.size())) return false;
    std::copy_n(bytes_.begin() + (address - kStart), out.size(), out.begin());
    return true;
}

bool FlashMemory::Program(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (!Covers(address, bytes.size())) return false;
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + (address - kStart));
    ++generation_;
    return true;
}

void FlashMemory::Erase() {
    bytes_.fill(kErased);
    ++generation_;
}

void FlashMemory::Install(std::span<const std::uint8_t> image) {
    bytes_.fill(kErased);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), kSize), bytes_.begin());
    ++generation_;
}

protocol::DeviceRecord FlashMemory::Info() const {
    return protocol::DeviceInfoFromBytes(bytes_.data() + protocol::DeviceInfoOffset);
}

std::uint32_t FlashMemory::AppSum() const {
    const protocol::DeviceRecord info = Info();
    if (!protocol::HasValidMagic(info) || info.size < protocol::MinImageWithInfo || info.size > kSize)
        return 0xFFFFFFFFu;
    return protocol::WordSum(bytes_.data(), info.size);
}

std::vector<std::uint8_t> DefaultApplicationImage() {
    std::vector<std::uint8_t> image(kDefaultImageSize);
    // Thumb code as far as anyone looking at the bytes can tell: a fixed
    // generator, so every fresh controller holds the very same firmware.
    std::uint32_t state = 0x6D2B79F5u;
    for (auto& byte : image) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    // The vector table: the initial stack pointer at the top of the RAM,
    // then handlers inside the application with the Thumb bit set.
    PutWord(image, 0, 0x20002000u);
    for (std::uint32_t v = 1; v < 48; ++v) PutWord(image, v * 4, FlashMemory::kStart + 0x00C0u + 4u * v + 1u);

    protocol::DeviceRecord info{};
    info.magic = protocol::DeviceInfoMagic;
    std::memcpy(info.device, kDefaultDevice, sizeof info.device);
    std::memcpy(info.cpu, kDefaultCpu, sizeof kDefaultCpu);
    info.size = kDefaultImageSize;
    info.corrCode = kDefaultCorrCode;
    info.ver = kDefaultSoftVersion;
    info.hwId = kDefaultHwId;
    protocol::DeviceInfoToBytes(info, image.data() + protocol::DeviceInfoOffset);

    PutWord(image, kStampOffset, 0);
    PutWord(image, kStampOffset, 0u - protocol::WordSum(image.data(), image.size()));
    return image;
}

}  // namespace sim
