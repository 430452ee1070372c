// The stand-in controller's flash: the application area the boot loader
// programs, with what the boot loader and the running application read from
// it (the device record, the application checksum).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/device_record.h"

namespace sim {

class FlashMemory {
public:
    // The application area: 0x08001000 up to 0x08007BFF. The boot loader
    // below it and the page above it are not modelled.
    static constexpr std::uint32_t kStart = protocol::ApplicationAddress;
    static constexpr std::uint32_t kSize = 27648;
    static constexpr std::uint32_t kEnd = kStart + kSize;
    static constexpr std::uint8_t kErased = 0xFF;

    // Erased: no application.
    FlashMemory() { bytes_.fill(kErased); }

    // True when [address, address + n) lies inside the application area.
    static bool Covers(std::uint32_t address, std::size_t n) {
        return address >= kStart && address <= kEnd && n <= kEnd - address;
    }

    // Copies flash into `out`; false (nothing copied) outside the area.
    bool Read(std::uint32_t address, std::span<std::uint8_t> out) const;
    // Stores `bytes` at `address`; false (nothing stored) outside the area.
    bool Program(std::uint32_t address, std::span<const std::uint8_t> bytes);
    void Erase();
    // Erases the area and puts `image` (bytes from kStart on) in; what does
    // not fit is left out.
    void Install(std::span<const std::uint8_t> image);

    // The record at 0x08001400, as it stands (valid or not).
    protocol::DeviceRecord Info() const;
    // What the boot loader reports: the sum of the image's 32-bit words over
    // the record's Size, 0 for an intact application; 0xFFFFFFFF when there
    // is no application it can check (no valid record, or a Size that does
    // not fit the area).
    std::uint32_t AppSum() const;
    bool Intact() const { return AppSum() == 0; }

    std::span<const std::uint8_t, kSize> Bytes() const { return bytes_; }
    // Grows with every change, so an owner can tell when to save.
    std::uint32_t Generation() const { return generation_; }

private:
    std::array<std::uint8_t, kSize> bytes_;
    std::uint32_t generation_ = 0;
};

// The firmware a new controller leaves the factory with: a complete image
// (Size and CorrCode set, word sum 0) of "BRENVOLT" version
// kDefaultSoftVersion whose CorrCode ends in kDefaultSoftCS, so a fresh
// controller reports the same firmware before and after a boot-loader round.
std::vector<std::uint8_t> DefaultApplicationImage();

// `SoftCS` of a running application: the low half of its CorrCode. The word
// sum of every intact image is 0 by construction and would tell builds
// apart by nothing; the correction word changes with every build.
inline std::uint16_t SoftChecksum(const protocol::DeviceRecord& info) {
    return static_cast<std::uint16_t>(info.corrCode & 0xFFFFu);
}

}  // namespace sim
