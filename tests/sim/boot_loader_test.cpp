// The boot loader frame by frame over a flash model and a controller on a
// stepped clock: replies and check bytes, refusals, descrambling, the
// application checksum, the start, and the factory firmware.
#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/boot_sum.h"
#include "support/line_client.h"
#include "protocol/device_constants.h"
#include "sim/controller.h"
#include "sim/flash_memory.h"
#include "support/firmware_image.h"
#include "protocol/scrambler.h"

namespace {

using simtest::Bytes;
using simtest::WithSum;

// Reads a little-endian 32-bit word starting at byte `at`: bytes 78 56 34 12 give 0x12345678.
std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// A read request for `n` bytes at `address`, the address sent low byte first; WithSum completes
// the frame.
Bytes Identify(std::uint16_t address, std::uint8_t n) {
    return WithSum({0x40, 'M', static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), n});
}

class BootLoaderTest : public ::testing::Test {
protected:
    // Every fixture starts with the controller in its boot loader, the only state in which the
    // loader answers.
    BootLoaderTest() { controller.EnterBootLoader(); }

    // Handle fills a fixed buffer and returns the reply length; only those bytes are returned, so
    // an empty result means the loader stayed silent.
    Bytes Send(const Bytes& request) {
        std::array<std::uint8_t, sim::kBootMaxReply> reply{};
        const std::size_t n = boot.Handle(request, reply);
        return Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Writes `image`, scrambled as one piece the way the updater sends it,
    // block by block from the application start.
    void WriteScrambled(const std::vector<std::uint8_t>& image) {
        // The whole image is scrambled in one go, so block k carries the key stream from offset
        // k*128 on, not from its start.
        std::vector<std::uint8_t> wire(image);
        protocol::Scramble(wire.data(), wire.size(), protocol::DeviceSeed);
        // Blocks of 128 bytes at 0x1000 plus their offset; the last one is shorter when the size
        // is not a multiple of 128.
        for (std::size_t at = 0; at < wire.size(); at += 128) {
            const std::size_t n = std::min<std::size_t>(128, wire.size() - at);
            const Bytes reply = Send(simtest::WriteBlockRequest(0x1000 + static_cast<std::uint32_t>(at), &wire[at], n));
            ASSERT_EQ(reply.size(), 6u);
            // A write reply is six bytes, and byte 4 is nonzero when the block was accepted.
            ASSERT_NE(reply[4], 0) << "block at offset " << at;
        }
    }
    std::uint32_t AppSum() {
        const Bytes reply = Send(simtest::kAppSumRequest);
        EXPECT_EQ(reply.size(), 7u);
        // The sum is the word at bytes 2 to 5 of a seven-byte reply; any other length yields a
        // value no check expects, after the size check has already failed.
        return reply.size() == 7 ? Le32(reply, 2) : 0xDEADBEEF;
    }

    // Declared first because the controller's clock reads it; members are built in declaration
    // order, so controller and flash exist before boot takes references to them.
    std::uint32_t tick = 1000;
    sim::Controller controller{[this] { return tick; }};
    sim::FlashMemory flash;
    sim::BootLoader boot{controller, flash};
};

TEST(FlashMemoryTest, FactoryFirmwareIsIntactAndDescribesItself) {
    sim::FlashMemory flash;
    // An erased flash reports 0xFFFFFFFF, the value later tests read as no application.
    EXPECT_EQ(flash.AppSum(), 0xFFFFFFFFu) << "an erased flash holds no application";
    const std::vector<std::uint8_t> image = sim::DefaultApplicationImage();
    flash.Install(image);
    EXPECT_TRUE(flash.Intact());
    const protocol::DeviceRecord info = flash.Info();
    EXPECT_EQ(protocol::DeviceText(info), "BRENVOLT");
    EXPECT_EQ(info.ver, sim::kDefaultSoftVersion);
    // The record's size equals the image length and is a multiple of 4.
    EXPECT_EQ(info.size, image.size());
    EXPECT_EQ(info.size % 4, 0u);
    EXPECT_FALSE(protocol::CpuText(info).empty());
    EXPECT_EQ(sim::SoftChecksum(info), sim::kDefaultSoftCS) << "a fresh controller tells one story";
    // Two calls give the same bytes, so every default controller starts from one image.
    EXPECT_EQ(sim::DefaultApplicationImage(), image) << "every controller leaves the factory alike";
}

TEST(FlashMemoryTest, AppSumCoversTheRecordsSizeAndNeedsAValidRecord) {
    std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 2048});
    sim::FlashMemory flash;
    flash.Install(image);
    // An intact application sums to 0.
    ASSERT_EQ(flash.AppSum(), 0u);
    // Bytes beyond Size are not the application's.
    ASSERT_TRUE(flash.Program(sim::FlashMemory::kStart + 4000, Bytes{1, 2, 3, 4}));
    EXPECT_EQ(flash.AppSum(), 0u);

    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t word;
        bool none;  // reported as no application at all
    };
    const Case cases[] = {
        {"a changed code word", 100, 0x12345678, false},
        {"a broken magic", protocol::DeviceInfoOffset, 0xB3B2B1B1, true},
        {"a size beyond the area", protocol::SizeOffset, sim::FlashMemory::kSize + 4, true},
        {"a size too short for the record", protocol::SizeOffset, 0, true},
    };
    // Each case spoils one word of a fresh copy; every spoiled flash fails Intact, but only a bad
    // magic or size makes AppSum report no application, while changed code only changes the sum.
    for (const Case& c : cases) {
        sim::FlashMemory spoiled;
        std::vector<std::uint8_t> bytes(image);
        testsupport::PutWord(bytes, c.at, c.word);
        spoiled.Install(bytes);
        EXPECT_FALSE(spoiled.Intact()) << c.name;
        EXPECT_EQ(spoiled.AppSum() == 0xFFFFFFFFu, c.none) << c.name;
    }
}

TEST_F(BootLoaderTest, AnswersEachCommandWithAWellFormedReply) {
    flash.Install(testsupport::SampleImage({.version = 0x0207}));
    EXPECT_EQ(Send(simtest::kPingRequest), (Bytes{0x24, 'A', 0x9B}));

    const Bytes identify = Send(simtest::kIdentifyRequest);
    // 134 bytes are 5 header bytes, 128 data bytes and 1 check byte.
    ASSERT_EQ(identify.size(), 134u);
    // The header echoes address 0x1400 low byte first, then 1 for success.
    EXPECT_EQ(Bytes(identify.begin(), identify.begin() + 5), (Bytes{0x24, 'M', 0x00, 0x14, 1}));
    const auto area = flash.Bytes();
    EXPECT_TRUE(std::equal(identify.begin() + 5, identify.end() - 1, area.begin() + protocol::DeviceInfoOffset))
        << "the 128 bytes of flash at 0x08001400";
    EXPECT_EQ(protocol::DeviceInfoFromBytes(identify.data() + 5).ver, 0x0207);

    EXPECT_EQ(AppSum(), 0u);
    // Beyond the application's Size: it stays intact for the start below.
    const Bytes block = Send(simtest::WriteBlockRequest(0x3080, area.data(), 4));
    // The write reply echoes 0x3080 as 0x80, 0x30, then 1 for accepted.
    EXPECT_EQ(block, WithSum({0x24, 'F', 0x80, 0x30, 1}));
    const Bytes start = Send(simtest::kStartRequest);
    EXPECT_EQ(start, (Bytes{0x24, 'R', 0x8A}));

    // Every reply sums to zero under BootSum, its check byte included.
    for (const Bytes& reply : {identify, block, start}) EXPECT_EQ(testsupport::BootSum(reply), 0);
}

TEST_F(BootLoaderTest, StaysSilentForBrokenFramesAndWhileTheApplicationRuns) {
    const Bytes silent[] = {
        {0x40, 'A', 0x7E},                    // wrong sum
        {0x40, 'A', 0x7F, 0x00},              // wrong length
        {0x41, 'A', 0x7E},                    // wrong mark
        WithSum({0x40, 'Z'}),                 // unknown command
        Bytes{0x40},                          // too short to tell
        Bytes(simtest::kIdentifyRequest.begin(), simtest::kIdentifyRequest.end() - 1),
    };
    // Every malformed frame gets no reply at all rather than an error reply.
    for (const Bytes& request : silent) EXPECT_TRUE(Send(request).empty());

    // Once the application runs, even well-formed loader requests go unanswered.
    controller.StartApplication();
    for (const Bytes& request : {simtest::kPingRequest, simtest::kIdentifyRequest, simtest::kAppSumRequest})
        EXPECT_TRUE(Send(request).empty()) << "the application has the line";
}

TEST_F(BootLoaderTest, RefusesWritesOutsideTheApplicationOrOfBadLength) {
    flash.Install(sim::DefaultApplicationImage());
    const Bytes before(flash.Bytes().begin(), flash.Bytes().end());
    const std::vector<std::uint8_t> data(128, 0x5A);
    struct Case {
        std::uint32_t address;
        std::size_t n;
    };
    // The writable area runs from 0x1000 to 0x7C00: 0x0FFE plus 4 straddles its start and 0x7BF0
    // plus 32 ends at 0x7C10; 3, 0, 129 and 255 are refused as lengths.
    const Case cases[] = {
        {0x0F80, 128},  // the boot loader's own area
        {0x0FFE, 4},    // starts below the application
        {0x7C00, 4},    // just past it
        {0x7BF0, 32},   // runs past its end
        {0x2000, 3},
        {0x2000, 0},
        {0x2000, 129},
        {0x2000, 255},
    };
    for (const Case& c : cases) {
        // Starts from a valid 128-byte write and overwrites byte 4, the length, so only the
        // address or the length is wrong.
        Bytes request = simtest::WriteBlockRequest(c.address, data.data(), 128);
        request[4] = static_cast<std::uint8_t>(c.n);
        // The check byte is cleared before summing so it does not count, then set to the negated
        // sum so the whole frame sums to zero.
        request.back() = 0;
        request.back() = static_cast<std::uint8_t>(0u - testsupport::BootSum(request));
        const Bytes reply = Send(request);
        // A refusal is still a six-byte reply with byte 4 zero, not silence.
        ASSERT_EQ(reply.size(), 6u) << std::hex << c.address << " " << c.n;
        EXPECT_EQ(reply[4], 0) << std::hex << c.address << " " << std::dec << c.n;
        EXPECT_EQ(testsupport::BootSum(reply), 0);
    }
    // Comparing with the copy taken before shows no refused block touched the flash.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.Bytes().begin())) << "nothing was written";
    // The last word of the area and a block ending exactly at its end are fine.
    EXPECT_EQ(Send(simtest::WriteBlockRequest(0x7B80, data.data(), 128))[4], 1);
    EXPECT_EQ(Send(simtest::WriteBlockRequest(0x7BFC, data.data(), 4))[4], 1);
}

TEST_F(BootLoaderTest, DescramblesEachBlockAtItsOffsetInTheKeyStream) {
    // 3000 bytes: the last block is 56 bytes long.
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 3000});
    // 3000 bytes make 23 full blocks (2944 bytes) and a last one of 56.
    WriteScrambled(image);
    const auto area = flash.Bytes();
    // Bytes() begins at address 0x1000, so the descrambled area must equal the image byte for
    // byte.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), area.begin()));
    EXPECT_EQ(AppSum(), 0u);

    // A block on its own, in the middle of an erased flash.
    sim::FlashMemory other;
    // A second loader over a fresh flash receives block 5 alone, at 0x1000 plus 640.
    sim::BootLoader lone(controller, other);
    std::vector<std::uint8_t> wire(image);
    protocol::Scramble(wire.data(), wire.size(), protocol::DeviceSeed);
    std::array<std::uint8_t, sim::kBootMaxReply> reply{};
    ASSERT_EQ(lone.Handle(simtest::WriteBlockRequest(0x1000 + 5 * 128, &wire[5 * 128], 128), reply), 6u);
    // Bytes 640 to 767 come out plain, so the loader takes the key-stream position from the
    // block's address, not from the order blocks arrive.
    EXPECT_TRUE(std::equal(image.begin() + 5 * 128, image.begin() + 6 * 128, other.Bytes().begin() + 5 * 128));
    // Flash outside that block stays erased at 0xFF.
    EXPECT_EQ(other.Bytes()[0], 0xFF);
}

TEST_F(BootLoaderTest, AnUpdateBeginsByErasingTheOldApplication) {
    flash.Install(sim::DefaultApplicationImage());
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 4096});
    std::vector<std::uint8_t> wire(image);
    protocol::Scramble(wire.data(), wire.size(), protocol::DeviceSeed);
    // Only the first block of a new image, at the application start, is written.
    ASSERT_EQ(Send(simtest::WriteBlockRequest(0x1000, wire.data(), 128))[4], 1);
    EXPECT_EQ(AppSum(), 0xFFFFFFFFu) << "a broken-off update leaves no application behind";
    EXPECT_TRUE(Send(simtest::kStartRequest).empty()) << "nothing to start";
    EXPECT_TRUE(controller.InBootLoader());
    // Byte 8000 lies outside the 128 bytes written, so reading 0xFF shows the old application was
    // erased.
    EXPECT_EQ(flash.Bytes()[8000], 0xFF) << "the old code is gone";
}

TEST_F(BootLoaderTest, StartRunsTheNewApplicationWithItsVersionAndChecksum) {
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 5000, .version = 0x0309});
    WriteScrambled(image);
    const protocol::DeviceRecord info = flash.Info();
    ASSERT_EQ(Send(simtest::kStartRequest), (Bytes{0x24, 'R', 0x8A}));
    EXPECT_FALSE(controller.InBootLoader());
    const auto state = controller.StateRegs();
    EXPECT_EQ(state[protocol::SoftVersion], 0x0309);
    // SoftCS holds the low 16 bits of the record's corrCode: a corrCode of 0x0001ABCD would give
    // 0xABCD.
    EXPECT_EQ(state[protocol::SoftCS], info.corrCode & 0xFFFF);
}

TEST_F(BootLoaderTest, ReadsOnlyInsideTheApplication) {
    flash.Install(sim::DefaultApplicationImage());
    // A 16-byte read at the application start.
    const Bytes head = Send(Identify(0x1000, 16));
    ASSERT_EQ(head.size(), 134u);
    EXPECT_EQ(head[4], 1);
    EXPECT_TRUE(std::equal(head.begin() + 5, head.begin() + 21, flash.Bytes().begin()));
    // The reply keeps its 134-byte length, and bytes past the 16 requested read 0xFF.
    EXPECT_EQ(head[21], 0xFF) << "beyond the asked length";
    // Refused reads: 0x0800 lies below the application, 0x7BF0 plus 128 runs past 0x7C00, and a
    // length of 0 asks for nothing; each still gets a full reply with byte 4 zero.
    for (const Bytes& request : {Identify(0x0800, 128), Identify(0x7BF0, 128), Identify(0x1400, 0)}) {
        const Bytes reply = Send(request);
        ASSERT_EQ(reply.size(), 134u);
        EXPECT_EQ(reply[4], 0);
        EXPECT_EQ(testsupport::BootSum(reply), 0);
    }
}

TEST(BootLoaderPowerUpTest, RunsAnIntactApplicationUnlessToldToStay) {
    struct Case {
        const char* name;
        bool install;
        bool stay;
        bool bootLoader;
    };
    const Case cases[] = {
        {"intact", true, false, false},
        {"intact, --boot", true, true, true},
        {"erased", false, false, true},
    };
    for (const Case& c : cases) {
        std::uint32_t tick = 0;
        sim::Controller controller([&] { return tick; });
        sim::FlashMemory flash;
        if (c.install) flash.Install(testsupport::SampleImage({.version = 0x0102}));
        // A temporary loader; PowerUp(stay) decides whether the controller ends in the boot loader
        // or in the application.
        sim::BootLoader(controller, flash).PowerUp(c.stay);
        EXPECT_EQ(controller.InBootLoader(), c.bootLoader) << c.name;
        if (!c.bootLoader) {
            // A started application takes its version from the installed record.
            EXPECT_EQ(controller.StateRegs()[protocol::SoftVersion], 0x0102) << c.name;
        }
    }
}

}  // namespace
