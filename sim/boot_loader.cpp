// Boot-loader commands of the stand-in controller.
#include "sim/boot_loader.h"

#include <algorithm>
#include <array>

#include "protocol/device_constants.h"
#include "sim/controller.h"
#include "sim/flash_memory.h"
#include "protocol/scrambler.h"

namespace sim {

namespace {

// Requests carry only an address's low 16 bits; FlashAddress ORs them onto this base.
constexpr std::uint32_t kFlashBase = 0x08000000;

// The key stream the updater scrambles a whole image with, from its start:
// a block is descrambled with the part at its own offset.
const std::array<std::uint8_t, FlashMemory::kSize>& KeyStream() {
    // Built once, on first use, from the same seed over the whole flash size. Every block of one
    // image therefore draws on one continuous stream.
    static const auto stream = [] {
        std::array<std::uint8_t, FlashMemory::kSize> bytes{};
        protocol::Scrambler scrambler(protocol::DeviceSeed);
        for (auto& b : bytes) b = scrambler.NextScrambleByte();
        return bytes;
    }();
    return stream;
}

std::uint32_t FlashAddress(std::span<const std::uint8_t> request) {
    // Little-endian address field; e.g. request bytes 0x00, 0x10 give 0x08001000.
    return kFlashBase | static_cast<std::uint32_t>(request[2]) | static_cast<std::uint32_t>(request[3]) << 8;
}

// Header, then the check byte over everything before it; returns the length.
std::size_t Finish(std::span<std::uint8_t> reply, std::uint8_t command, std::size_t length) {
    reply[0] = kBootReplyMark;
    reply[1] = command;
    // The negated sum makes the whole frame add to 0 modulo 256; e.g. earlier bytes summing to
    // 0x67 give a check byte of 0x99.
    reply[length - 1] = static_cast<std::uint8_t>(0u - BootSum(reply.first(length - 1)));
    return length;
}

}  // namespace

// Lengths count the mark, the letter and the check byte. M adds two address bytes and a count; F
// also carries the 128 data bytes.
std::size_t BootRequestLength(std::uint8_t command) {
    switch (command) {
        case 'A':
        case 'S':
        case 'R':
            return 3;
        case 'M':
            return 6;
        case 'F':
            return 5 + kBootBlock + 1;
        default:
            return 0;
    }
}

std::uint8_t BootSum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

std::size_t BootLoader::Handle(std::span<const std::uint8_t> request, std::span<std::uint8_t, kBootMaxReply> reply) {
    // The size test comes before request[1] is read.
    if (!controller_.InBootLoader() || request.size() < 3 || request[0] != kBootRequestMark) return 0;
    const std::uint8_t command = request[1];
    // The length is matched to the command before any field is read. An unknown letter gives 0,
    // which never equals a size of 3 or more.
    if (request.size() != BootRequestLength(command) || BootSum(request) != 0) return 0;

    switch (command) {
        case 'A':
            return Finish(reply, command, 3);

        case 'M': {
            const std::uint32_t address = FlashAddress(request);
            const std::size_t n = request[4];
            // The whole data area is prefilled, so bytes beyond n, and every byte of a refused
            // read, carry the erased value.
            std::fill_n(reply.begin() + 5, kBootBlock, FlashMemory::kErased);
            // flash_.Read runs only for a count of 1..128; the && stops it otherwise.
            const bool ok = n >= 1 && n <= kBootBlock && flash_.Read(address, reply.subspan(5, n));
            reply[2] = request[2];
            reply[3] = request[3];
            reply[4] = ok ? 1 : 0;
            return Finish(reply, command, 5 + kBootBlock + 1);
        }

        case 'F': {
            const std::uint32_t address = FlashAddress(request);
            const std::size_t n = request[4];
            // Every condition is checked before anything is descrambled, erased or programmed, so
            // a refused write changes nothing.
            bool ok = !refuseWrites_ && n >= kBootMinWrite && n <= kBootBlock && FlashMemory::Covers(address, n);
            if (ok) {
                std::array<std::uint8_t, kBootBlock> block{};
                // The key offset is the block's distance from the flash start; e.g. the block at
                // kStart + 128 uses key bytes from 128 on.
                const std::uint8_t* key = KeyStream().data() + (address - FlashMemory::kStart);
                for (std::size_t i = 0; i < n; ++i) block[i] = request[5 + i] ^ key[i];
                // A write to the first address erases the whole area before programming.
                if (address == FlashMemory::kStart) flash_.Erase();
                ok = flash_.Program(address, std::span(block).first(n));
            }
            reply[2] = request[2];
            reply[3] = request[3];
            reply[4] = ok ? 1 : 0;
            return Finish(reply, command, 6);
        }

        case 'S': {
            const std::uint32_t sum = flash_.AppSum();
            // The 32-bit sum goes out little-endian in bytes 2..5.
            for (int i = 0; i < 4; ++i) reply[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
            return Finish(reply, command, 7);
        }

        case 'R':
            // No intact application: no reply at all.
            if (!flash_.Intact()) return 0;
            StartApplication();
            return Finish(reply, command, 3);

        default:
            return 0;
    }
}

void BootLoader::PowerUp(bool stayInBootLoader) {
    // The application starts only when not held in the boot loader and the flash is intact; any
    // other case enters the boot loader.
    if (!stayInBootLoader && flash_.Intact())
        StartApplication();
    else
        controller_.EnterBootLoader();
}

void BootLoader::StartApplication() {
    const protocol::DeviceRecord info = flash_.Info();
    // Version and checksum come from the installed record before the controller switches to the
    // application.
    controller_.SetFirmware(info.ver, SoftChecksum(info));
    controller_.StartApplication();
}

}  // namespace sim
