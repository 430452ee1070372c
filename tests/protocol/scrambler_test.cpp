// The key-stream scrambler and the device record's texts.
#include "protocol/scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/device_record.h"

using namespace protocol;

namespace {

std::vector<std::uint8_t> KeyStream(std::uint32_t seed, std::size_t n) {
    std::vector<std::uint8_t> bytes(n, 0);
    Scramble(bytes.data(), n, seed);
    return bytes;
}

TEST(ScramblerTest, StepsByHand) {
    // From state 1 the register takes the feedback at steps 1, 2, 4, 5, 7 and
    // 8 (bits 11011011), worked through with the taps 0x80200003.
    Scrambler scrambler(1);
    EXPECT_EQ(scrambler.NextScrambleByte(), 0xDB);
    EXPECT_EQ(scrambler.scrambleState, 0xDB36C002u);
    // A zero register never leaves zero: why the seeds are not zero.
    Scrambler zero(0);
    EXPECT_EQ(zero.NextScrambleByte(), 0);
    EXPECT_EQ(zero.scrambleState, 0u);
}

// Packages in the field and the controller's boot loader depend on these
// streams: they must never change.
TEST(ScramblerTest, KeyStreamsOfTheSeedsStayFixed) {
    EXPECT_EQ(KeyStream(protocol::FileSeed, 8),
              (std::vector<std::uint8_t>{0x4D, 0x64, 0xF3, 0x09, 0x13, 0x8D, 0x1F, 0x04}));
    EXPECT_EQ(KeyStream(protocol::DeviceSeed, 8),
              (std::vector<std::uint8_t>{0x2D, 0x67, 0xED, 0x4D, 0x43, 0xC3, 0xCD, 0xD8}));
}

TEST(ScramblerTest, ASecondPassRestoresAndEveryPassStartsAfresh) {
    std::vector<std::uint8_t> plain(32768);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    for (std::uint32_t seed : {protocol::FileSeed, protocol::DeviceSeed, 1u}) {
        std::vector<std::uint8_t> bytes(plain);
        Scramble(bytes.data(), bytes.size(), seed);
        EXPECT_NE(bytes, plain);
        // A shorter pass gives the start of the longer one.
        std::vector<std::uint8_t> head(plain.begin(), plain.begin() + 100);
        Scramble(head.data(), head.size(), seed);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
        Scramble(bytes.data(), bytes.size(), seed);
        EXPECT_EQ(bytes, plain);
    }
    EXPECT_NE(KeyStream(protocol::FileSeed, 64), KeyStream(protocol::DeviceSeed, 64));
}

TEST(DeviceInfoTest, Texts) {
    DeviceRecord info{};
    std::memcpy(info.device, "ABCDEFGH", 8);  // all 8 characters, no NUL
    std::memcpy(info.cpu, "STM32", 5);
    EXPECT_EQ(DeviceText(info), "ABCDEFGH");
    EXPECT_EQ(CpuText(info), "STM32");
    EXPECT_EQ(VersionText(0x0203), "2.3");
    EXPECT_EQ(VersionText(0xFF0A), "255.10");
    EXPECT_EQ(Hex8Text(0xABC), "00000ABC");
}

TEST(DeviceInfoTest, RecordIsLittleEndianBytes) {
    std::uint8_t bytes[44] = {0xB0, 0xB1, 0xB2, 0xB3};
    bytes[20] = 0x05;  // Ver low byte: minor
    bytes[21] = 0x01;  // major
    bytes[40] = 0x2A;
    const DeviceRecord info = DeviceInfoFromBytes(bytes);
    EXPECT_TRUE(HasValidMagic(info));
    EXPECT_EQ(VersionText(info.ver), "1.5");
    EXPECT_EQ(info.hwId, 42u);
    std::uint8_t back[44];
    DeviceInfoToBytes(info, back);
    EXPECT_TRUE(std::equal(bytes, bytes + 44, back));
    // Four bytes of every word count, low byte first; trailing bytes do not.
    const std::uint8_t words[] = {0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x55};
    EXPECT_EQ(WordSum(words, sizeof words), 0u);
    EXPECT_EQ(WordSum(words, 4), 0x80000001u);
}

}  // namespace
