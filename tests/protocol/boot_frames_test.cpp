// Boot-loader frames known to be right, byte for byte: the updater must build
// exactly these requests, the stand-in controller must answer them with
// exactly these replies, and the updater must take those replies. A change
// on one side that the other follows along with still fails here.
#include "protocol/boot_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/controller.h"
#include "sim/flash_memory.h"
#include "support/boot_sum.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// `head`, then `count` times `fill`, then `tail`: the 128-byte data fields
// written out without 128 literals each.
Bytes Frame(Bytes head, std::size_t count, std::uint8_t fill, const Bytes& tail) {
    head.insert(head.end(), count, fill);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The four data bytes of each write-block request; the table shows the other 124 bytes of the
// 128-byte data field filled with 0xFF.
const std::uint8_t kBlock[4] = {0x11, 0x22, 0x33, 0x44};

// Encoders write into fixed-size arrays, so Built hands them one of length N and copies it into a
// vector that compares directly with the table.
template <std::size_t N>
Bytes Built(const std::function<void(std::uint8_t (&)[N])>& build) {
    std::uint8_t out[N];
    build(out);
    return Bytes(out, out + N);
}
Bytes Simple(std::uint8_t command) {
    return Built<protocol::kSimpleRequestLength>([&](auto& out) { protocol::BuildSimpleRequest(command, out); });
}
Bytes Identify() {
    return Built<protocol::kIdentifyRequestLength>([](auto& out) { protocol::BuildIdentifyRequest(out); });
}
// The build must succeed for every address, including the one the boot loader then refuses:
// refusing a block is the device's verdict, not the encoder's.
Bytes Block(std::uint32_t address) {
    return Built<protocol::kWriteBlockRequestLength>(
        [&](auto& out) { EXPECT_TRUE(protocol::BuildWriteBlockRequest(address, kBlock, 4, out)); });
}

// What the flash holds when a request arrives: nothing, or the default application image.
enum class Flash { kErased, kApplication };

struct KnownFrame {
    const char* name;
    Flash flash;                   // what the stand-in holds when asked
    std::function<Bytes()> build;  // the updater's encoder for the request
    Bytes request;
    Bytes reply;
    bool accepted;  // what the updater makes of the reply (a refused block is not)
};

// A function-local static, built once on first use. Block addresses appear low byte first in bytes
// 2 and 3: 0x08001000 gives 0x00, 0x10 and 0x08000F80 gives 0x80, 0x0F.
const std::vector<KnownFrame>& KnownFrames() {
    static const std::vector<KnownFrame> frames = {
        {"ping", Flash::kErased, [] { return Simple('A'); }, {0x40, 'A', 0x7F}, {0x24, 'A', 0x9B}, true},
        {"identify, erased", Flash::kErased, Identify, {0x40, 'M', 0x00, 0x14, 0x80, 0xDF},
         Frame({0x24, 'M', 0x00, 0x14, 0x01}, 128, 0xFF, {0xFA}), true},
        {"app sum, none", Flash::kErased, [] { return Simple('S'); }, {0x40, 'S', 0x6D},
         {0x24, 'S', 0xFF, 0xFF, 0xFF, 0xFF, 0x8D}, true},
        {"app sum, intact", Flash::kApplication, [] { return Simple('S'); }, {0x40, 'S', 0x6D},
         {0x24, 'S', 0x00, 0x00, 0x00, 0x00, 0x89}, true},
        {"write first block", Flash::kErased, [] { return Block(0x08001000); },
         Frame({0x40, 'F', 0x00, 0x10, 0x04, 0x11, 0x22, 0x33, 0x44}, 124, 0xFF, {0x38}),
         {0x24, 'F', 0x00, 0x10, 0x01, 0x85}, true},
        {"write into the boot loader", Flash::kApplication, [] { return Block(0x08000F80); },
         Frame({0x40, 'F', 0x80, 0x0F, 0x04, 0x11, 0x22, 0x33, 0x44}, 124, 0xFF, {0xB9}),
         {0x24, 'F', 0x80, 0x0F, 0x00, 0x07}, false},
        {"start", Flash::kApplication, [] { return Simple('R'); }, {0x40, 'R', 0x6E}, {0x24, 'R', 0x8A}, true},
    };
    return frames;
}

// A fresh stand-in controller in its boot loader, holding `flash`.
struct StandIn {
    explicit StandIn(Flash flash) {
        // EnterBootLoader runs before Install and before any Handle call, so every device starts
        // in its boot loader.
        controller.EnterBootLoader();
        if (flash == Flash::kApplication) memory.Install(sim::DefaultApplicationImage());
    }
    Bytes Answer(const Bytes& request) {
        std::array<std::uint8_t, sim::kBootMaxReply> reply{};
        // Handle returns the reply length; 0 means no reply, which is how a corrupted request
        // shows up below.
        const std::size_t n = boot.Handle(request, reply);
        return Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
    }

    // The clock lambda always returns 1000, so time never moves for this controller.
    sim::Controller controller{[] { return std::uint32_t{1000}; }};
    sim::FlashMemory memory;
    // Declared after controller and memory, so both exist before boot is constructed with
    // references to them.
    sim::BootLoader boot{controller, memory};
};

// The updater's judgement of a whole reply to `command`.
bool UpdaterAccepts(const Bytes& reply, std::uint8_t command) {
    // CheckReply judges the frame against the command first; only write-block replies carry a
    // further verdict.
    if (!protocol::CheckReply(reply.data(), reply.size(), command)) return false;
    if (command != 'F') return true;
    // The length test guards the fixed-size copy that follows.
    if (reply.size() != protocol::kWriteBlockReplyLength) return false;
    std::uint8_t frame[protocol::kWriteBlockReplyLength];
    std::copy(reply.begin(), reply.end(), frame);
    // A write-block reply can be well formed and still refuse the block, as the boot-loader row
    // shows; ParseWriteBlockReply reads that verdict.
    return protocol::ParseWriteBlockReply(frame);
}

TEST(KnownBootFramesTest, TheTableItselfAddsUp) {
    // Guards the written-out bytes against a slip in this file.
    for (const KnownFrame& f : KnownFrames()) {
        // BootSum comes to zero over each whole frame, so a mistyped byte in the table fails here
        // before it can mislead the tests below.
        EXPECT_EQ(testsupport::BootSum(f.request), 0) << f.name;
        EXPECT_EQ(testsupport::BootSum(f.reply), 0) << f.name;
    }
}

TEST(KnownBootFramesTest, BothSidesSpeakExactlyTheseBytes) {
    for (const KnownFrame& f : KnownFrames()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.build(), f.request) << "the updater's request";
        StandIn device(f.flash);
        EXPECT_EQ(device.Answer(f.request), f.reply) << "the stand-in's reply";
        // f.request[1] is the command byte of every request in the table.
        EXPECT_EQ(UpdaterAccepts(f.reply, f.request[1]), f.accepted) << "the updater's reading of it";
    }
}

TEST(KnownBootFramesTest, OneChangedByteAnywhereIsCaughtOnBothSides) {
    for (const KnownFrame& f : KnownFrames()) {
        for (std::size_t at = 0; at < f.request.size(); ++at) {
            Bytes request = f.request;
            // ++ changes the byte by one and wraps 0xFF to 0x00, so every position is altered, the
            // 0xFF fill included.
            ++request[at];
            StandIn device(f.flash);
            // A fresh device for each altered request keeps one bad request from affecting the
            // next; an altered request must get no reply at all.
            EXPECT_TRUE(device.Answer(request).empty()) << f.name << ": request byte " << at;
        }
        for (std::size_t at = 0; at < f.reply.size(); ++at) {
            Bytes reply = f.reply;
            ++reply[at];
            EXPECT_FALSE(UpdaterAccepts(reply, f.request[1])) << f.name << ": reply byte " << at;
        }
    }
}

TEST(KnownBootFramesTest, TheUpdaterReadsTheValuesWhereTheStandInPutThem) {
    std::int32_t sum = 0;
    const std::uint8_t none[protocol::kAppSumReplyLength] = {0x24, 'S', 0xFF, 0xFF, 0xFF, 0xFF, 0x8D};
    // All four value bytes at 0xFF read as -1, the answer for erased flash; below, 0x04 0x03 0x02
    // 0x01 gives 0x01020304, lowest byte first.
    ASSERT_TRUE(protocol::ParseAppSumReply(none, sum));
    EXPECT_EQ(sum, -1);
    const std::uint8_t little[protocol::kAppSumReplyLength] = {0x24, 'S', 0x04, 0x03, 0x02, 0x01, 0x7F};
    ASSERT_TRUE(protocol::ParseAppSumReply(little, sum));
    EXPECT_EQ(sum, 0x01020304) << "little-endian";

    StandIn device(Flash::kErased);
    const Bytes marked{0x4D, 0x41, 0x52, 0x4B};
    // Four marker bytes at kStart + 0x400 must come back at the front of the 128-byte data field
    // of the identify reply for that address.
    ASSERT_TRUE(device.memory.Program(sim::FlashMemory::kStart + 0x400, marked));
    const Bytes reply = device.Answer({0x40, 'M', 0x00, 0x14, 0x80, 0xDF});
    EXPECT_EQ(reply, Frame({0x24, 'M', 0x00, 0x14, 0x01, 0x4D, 0x41, 0x52, 0x4B}, 124, 0xFF, {0xCB}))
        << "the data of 0x08001400 starts at byte 5";
}

}  // namespace
