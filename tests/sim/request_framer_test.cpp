// Cutting the incoming stream into requests: split, joined, garbage-prefixed
// and unknown-function streams, and random input.
#include "sim/request_framer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/line_client.h"

namespace {

using simtest::Bytes;
using simtest::WithCrc;

// The framer's default silence; adding it to the tick of the last byte reaches the point where
// pending bytes are released or dropped.
constexpr std::uint32_t kSilence = sim::RequestFramer::kDefaultSilenceMs;

// Concatenates frames so that several arrive in a single chunk.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Everything the framer gives at tick `now`.
std::vector<Bytes> Drain(sim::RequestFramer& framer, std::uint32_t now) {
    // Next is called until it returns false, all at the same tick, so every frame complete by then
    // is collected.
    std::vector<Bytes> out;
    Bytes request;
    while (framer.Next(request, now)) out.push_back(request);
    return out;
}

const Bytes kRead = simtest::ReadRequest(1, 4, 0, 32);
const Bytes kWrite = simtest::WriteRequest(1, 3, 1);
const Bytes kMultiple = simtest::WriteMultipleRequest(1, 4, {1000, 5});
// The framer cannot tell this function's length, so the table expects the frame only after
// silence.
const Bytes kUnknown = WithCrc({1, 0x2B, 0x0E, 0x01, 0x00});
const Bytes kPing = simtest::kPingRequest;
const Bytes kIdentify = simtest::kIdentifyRequest;
// 128 data bytes that change from one to the next: i × 37 + 5 kept to 8 bits, so byte 0 is 5, byte
// 1 is 42 and byte 7 is 264 − 256 = 8.
const std::array<std::uint8_t, 128> kData = [] {
    std::array<std::uint8_t, 128> data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 5);
    return data;
}();
// The longest frame here; the table splits it into pieces and also cuts it short.
const Bytes kBlock = simtest::WriteBlockRequest(0x1080, kData.data(), 128);

// Chunks go in from tick 100, one tick apart. Frames whose ends can be found come out at once.
// After garbage, the framer does not know where the next frame starts, so that frame only comes
// out once the line has been silent.
TEST(RequestFramerTest, StreamsAsTheTableSays) {
    struct Case {
        std::string name;
        std::vector<Bytes> chunks;      // fed at ticks 0, 1, 2, ...
        std::vector<Bytes> beforeQuiet; // taken right after the last chunk
        std::vector<Bytes> afterQuiet;  // taken once the line was silent
    };
    const Case cases[] = {
        {"one frame", {kRead}, {kRead}, {}},
        {"function 16", {kMultiple}, {kMultiple}, {}},
        {"two joined", {Join({kRead, kWrite})}, {kRead, kWrite}, {}},
        {"three joined, 16 in the middle", {Join({kWrite, kMultiple, kRead})}, {kWrite, kMultiple, kRead}, {}},
        {"split in the header", {Bytes(kRead.begin(), kRead.begin() + 1), Bytes(kRead.begin() + 1, kRead.end())},
         {kRead}, {}},
        {"16 split before its byte count",
         {Bytes(kMultiple.begin(), kMultiple.begin() + 5), Bytes(kMultiple.begin() + 5, kMultiple.end())},
         {kMultiple}, {}},
        {"garbage byte before", {Join({{0xFF}, kRead})}, {}, {kRead}},
        {"garbage of a known function before", {Join({{0x01, 0x03, 0xAA}, kRead})}, {}, {kRead}},
        {"a known function with a bad CRC", {Join({{0x01, 0x03, 0, 0, 0, 1, 0, 0}, kRead})}, {}, {kRead}},
        {"a broken frame before", {Join({Bytes(kRead.begin(), kRead.end() - 1), {0x00}, kWrite})}, {}, {kWrite}},
        {"16 claiming 255 bytes before", {Join({{0x01, 0x10, 0, 0, 0, 1, 0xFF}, kRead})}, {}, {kRead}},
        {"unknown function waits for silence", {kUnknown}, {}, {kUnknown}},
        {"unknown function with a bad CRC", {Bytes{1, 0x2B, 0x0E, 0x01, 0x00, 0x12, 0x34}}, {}, {}},
        {"incomplete frame", {Bytes(kRead.begin(), kRead.begin() + 6)}, {}, {}},
        {"lone byte", {Bytes{0x01}}, {}, {}},
        {"nothing but zeros", {Bytes(40, 0x00)}, {}, {}},
        {"boot-loader ping", {kPing}, {kPing}, {}},
        {"block write, then a read", {Join({kBlock, kRead})}, {kBlock, kRead}, {}},
        {"identify between Modbus requests", {Join({kWrite, kIdentify, kRead})}, {kWrite, kIdentify, kRead}, {}},
        {"block write in three pieces",
         {Bytes(kBlock.begin(), kBlock.begin() + 1), Bytes(kBlock.begin() + 1, kBlock.begin() + 70),
          Bytes(kBlock.begin() + 70, kBlock.end())},
         {kBlock}, {}},
        {"ping with a bad sum before a read", {Join({{0x40, 'A', 0x00}, kRead})}, {}, {kRead}},
        {"block write cut short", {Bytes(kBlock.begin(), kBlock.begin() + 100)}, {}, {}},
        {"block write cut short, then a ping", {Join({Bytes(kBlock.begin(), kBlock.begin() + 100), kPing})}, {},
         {kPing}},
        {"unknown command letter", {WithCrc({0x40, 'Z', 1, 2})}, {}, {WithCrc({0x40, 'Z', 1, 2})}},
    };
    for (const Case& c : cases) {
        sim::RequestFramer framer;
        std::uint32_t now = 100;
        std::vector<Bytes> got;
        for (const Bytes& chunk : c.chunks) {
            framer.Feed(chunk, now);
            for (Bytes& r : Drain(framer, now)) got.push_back(r);
            ++now;
        }
        EXPECT_EQ(got, c.beforeQuiet) << c.name;
        // now − 1 is the tick of the last chunk, so this drains exactly kSilence after it.
        EXPECT_EQ(Drain(framer, now - 1 + kSilence), c.afterQuiet) << c.name;
        EXPECT_EQ(framer.Buffered(), 0u) << c.name << ": silence settles everything";
    }
}

// Slave 64 is 0x40, the same first byte that boot-loader requests use in the random test, so the
// classification cannot rest on the first byte alone. Capping the loop at 10 keeps it finite.
TEST(RequestFramerTest, TellsModbusFromBootLoaderRequests) {
    sim::RequestFramer framer;
    // Slave 64 is '@': its Modbus requests stay Modbus requests.
    const Bytes toSlave64 = simtest::ReadRequest(0x40, 4, 0, 32);
    framer.Feed(Join({kPing, kRead, kBlock, toSlave64, kIdentify}), 0);
    std::vector<std::pair<Bytes, sim::FrameKind>> got;
    Bytes request;
    sim::FrameKind kind;
    for (int i = 0; i < 10 && framer.Next(request, 0, kind); ++i) got.emplace_back(request, kind);
    using K = sim::FrameKind;
    const std::vector<std::pair<Bytes, sim::FrameKind>> expected{
        {kPing, K::kBootLoader}, {kRead, K::kModbus}, {kBlock, K::kBootLoader}, {toSlave64, K::kModbus},
        {kIdentify, K::kBootLoader}};
    EXPECT_EQ(got, expected);
}

// Five bytes fed at tick 0 are kept at kSilence − 1 and dropped at exactly kSilence, so the wait
// counts as over once the elapsed time reaches kSilence. The 5 bytes then show up in Dropped.
TEST(RequestFramerTest, IncompleteFrameIsDroppedOnSilenceAndTheNextOneServed) {
    sim::RequestFramer framer;
    framer.Feed(Bytes(kRead.begin(), kRead.begin() + 5), 0);
    EXPECT_TRUE(Drain(framer, kSilence - 1).empty());
    EXPECT_EQ(framer.Buffered(), 5u) << "not yet: the rest may still come";
    EXPECT_TRUE(Drain(framer, kSilence).empty());
    EXPECT_EQ(framer.Buffered(), 0u);
    EXPECT_EQ(framer.Dropped(), 5u);

    framer.Feed(kWrite, 1000);
    EXPECT_EQ(Drain(framer, 1000), std::vector<Bytes>{kWrite});
}

// Elapsed time is taken modulo 2^32: 0xFFFFFFF0 + 25 wraps to 9, yet 25 ms count as elapsed, so 0
// is returned rather than a huge wait. -1 means nothing is buffered, both before any Feed and
// after Reset.
TEST(RequestFramerTest, TellsHowLongUntilSilenceSettles) {
    sim::RequestFramer framer(20);
    EXPECT_EQ(framer.MsUntilSilence(0), -1);
    framer.Feed(Bytes{0x01}, 0xFFFFFFF0u);  // the tick wraps while it waits
    EXPECT_EQ(framer.MsUntilSilence(0xFFFFFFF0u), 20);
    EXPECT_EQ(framer.MsUntilSilence(0xFFFFFFF0u + 15), 5);
    EXPECT_EQ(framer.MsUntilSilence(0xFFFFFFF0u + 25), 0);
    framer.Reset();
    EXPECT_EQ(framer.MsUntilSilence(0), -1);
}

// Three times kMaxBuffered bytes of 0x2B keep at most kMaxBuffered, and after a Drain at most
// kMaxFrame. A read at tick 1000 then comes out alone, so the flood left nothing that could join
// it.
TEST(RequestFramerTest, HoldsNoMoreThanItsLimit) {
    sim::RequestFramer framer;
    const Bytes flood(3 * sim::RequestFramer::kMaxBuffered, 0x2B);
    framer.Feed(flood, 0);
    EXPECT_LE(framer.Buffered(), sim::RequestFramer::kMaxBuffered);
    Drain(framer, 0);
    EXPECT_LE(framer.Buffered(), sim::RequestFramer::kMaxFrame);
    framer.Feed(kRead, 1);  // still no silence: the valid frame ends the junk run
    Drain(framer, 1 + kSilence);
    framer.Feed(kRead, 1000);
    EXPECT_EQ(Drain(framer, 1000), std::vector<Bytes>{kRead});
}

// Random input never upsets the framer, and a frame that follows a pause is
// always found.
TEST(RequestFramerTest, SurvivesRandomInput) {
    // A fixed seed feeds the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 300);
    sim::RequestFramer framer;
    std::uint32_t now = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes garbage(static_cast<std::size_t>(length(random)));
        for (auto& b : garbage) b = static_cast<std::uint8_t>(byte(random));
        // Mostly known function codes and command letters, so the length
        // paths are exercised.
        if (garbage.size() > 1 && round % 2) garbage[1] = std::array<std::uint8_t, 4>{3, 4, 6, 16}[round % 4];
        if (garbage.size() > 1 && round % 3 == 0) {
            garbage[0] = 0x40;
            garbage[1] = std::array<std::uint8_t, 5>{'A', 'M', 'F', 'S', 'R'}[round % 5];
        }
        framer.Feed(garbage, now);
        Drain(framer, now);
        // Waiting kSilence settles whatever the garbage left, so each round starts with an empty
        // buffer.
        now += kSilence;
        Drain(framer, now);
        ASSERT_EQ(framer.Buffered(), 0u) << "round " << round;

        // The rounds cycle through the three frame types, each fed one tick after the silence, and
        // each must come back at once, whole and alone.
        const Bytes& frame = round % 3 == 0 ? kMultiple : round % 3 == 1 ? kRead : kBlock;
        framer.Feed(frame, ++now);
        const std::vector<Bytes> got = Drain(framer, now);
        ASSERT_EQ(got, std::vector<Bytes>{frame}) << "round " << round;
    }
}

}  // namespace
