// Fault kinds as given on the command line, and what each does to replies.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/boot_sum.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The reply every shaping case starts from; the faults below only flip its last byte or cut it, so
// its contents matter only as bytes to compare against.
const Bytes kReply{0x01, 0x06, 0x00, 0x03, 0x00, 0x01, 0xB8, 0x0A};

// Each text goes to a fresh Faults so one acceptance cannot affect the next. The table pins the
// ranges: delay takes 0 to 60000, and drop-after and fail-block need at least 1. Drop-after stops
// at 4294967295, the largest 32-bit value, so 4294967296 is refused. Kind names match exactly,
// including case and trailing spaces.
TEST(FaultsTest, ParsesEachKindAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"silent", true},         {"bad-crc", true},          {"short", true},
        {"every-other", true},    {"delay:0", true},          {"delay:60000", true},
        {"drop-after:1", true},   {"drop-after:4294967295", true},
        {"delay:60001", false},   {"delay:", false},          {"delay:-5", false},
        {"delay:5x", false},      {"drop-after:0", false},    {"drop-after:", false},
        {"drop-after:4294967296", false}, {"Silent", false},  {"", false},
        {"silent ", false},       {"delay", false},
        {"fail-block:1", true},   {"fail-block:0", false},    {"fail-block:", false},
        {"fail-block:x", false},
    };
    for (const Case& c : cases) {
        sim::Faults faults;
        std::string error;
        // Add reports success by its return value and failure by a non-empty error, and both are
        // checked. A refusal without a message fails here, and so does an acceptance that leaves
        // text behind.
        EXPECT_EQ(faults.Add(c.text, error), c.ok) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text << ": " << error;
    }
}

// Four replies are shaped in a row per kind, so kinds that keep state between replies show their
// pattern; every-other sends the first and third and holds back the second and fourth.
TEST(FaultsTest, ShapesRepliesAsEachKindSays) {
    struct Case {
        const char* kind;
        std::vector<bool> sent;  // for replies 1, 2, 3, 4
        Bytes firstReply;        // as sent (when sent)
    };
    // bad-crc is expected to invert every bit of the last byte and nothing else.
    Bytes badCrc = kReply;
    badCrc.back() ^= 0xFF;
    const Case cases[] = {
        {"silent", {false, false, false, false}, {}},
        {"every-other", {true, false, true, false}, kReply},
        {"bad-crc", {true, true, true, true}, badCrc},
        {"short", {true, true, true, true}, Bytes(kReply.begin(), kReply.end() - 1)},
        {"delay:250", {true, true, true, true}, kReply},
    };
    for (const Case& c : cases) {
        sim::Faults faults;
        std::string error;
        ASSERT_TRUE(faults.Add(c.kind, error));
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            Bytes reply = kReply;
            // Shape edits the reply in place and returns whether to send it, how long to delay it
            // and whether to end the session.
            const sim::Faults::Outcome outcome = faults.Shape(reply);
            EXPECT_EQ(outcome.send, c.sent[i]) << c.kind << " reply " << i + 1;
            EXPECT_FALSE(outcome.dropSession) << c.kind;
            // Contents are compared only for the first reply and only when it goes out, since
            // silent leaves nothing to compare.
            if (i == 0 && outcome.send) {
                EXPECT_EQ(reply, c.firstReply) << c.kind;
            }
            // Only the delay kind reports a delay; every other kind must leave delayMs at 0.
            EXPECT_EQ(outcome.delayMs, std::string(c.kind) == "delay:250" ? 250u : 0u) << c.kind;
        }
    }
}

// With drop-after:2 the first reply keeps the session. The second is still sent but asks for the
// session to end. NewSession restarts the count, so the same pattern follows from reply 1.
TEST(FaultsTest, DropAfterCountsPerSession) {
    sim::Faults faults;
    std::string error;
    ASSERT_TRUE(faults.Add("drop-after:2", error));
    Bytes reply = kReply;
    EXPECT_FALSE(faults.Shape(reply).dropSession);
    const auto second = faults.Shape(reply);
    EXPECT_TRUE(second.send) << "the Nth reply still goes out";
    EXPECT_TRUE(second.dropSession);
    faults.NewSession();
    EXPECT_FALSE(faults.Shape(reply).dropSession);
    EXPECT_TRUE(faults.Shape(reply).dropSession);
}

// Boot-loader replies: '$', the command letter, ..., the check byte that
// makes the frame add up to 0.
Bytes BootReply(Bytes body) { return testsupport::WithBootSum(std::move(body)); }

// With fail-block:2 the collected bytes 1, 0, 1 show that only the second block-write reply of a
// session is changed: byte 4 turns from 1 to 0, and the check byte is redone so the sum stays 0.
// The ping reply shaped before each write is neither counted nor touched. After NewSession the
// count restarts, so the second write of the new session is refused again.
TEST(FaultsTest, FailBlockRefusesTheNthBlockWriteOfASession) {
    sim::Faults faults;
    std::string error;
    ASSERT_TRUE(faults.Add("fail-block:2", error));
    const Bytes written = BootReply({0x24, 'F', 0x00, 0x10, 1});
    const Bytes ping = BootReply({0x24, 'A'});
    std::vector<std::uint8_t> statuses;
    for (int i = 0; i < 3; ++i) {
        Bytes other = ping;
        faults.Shape(other);
        EXPECT_EQ(other, ping) << "other replies are left alone";
        Bytes reply = written;
        EXPECT_TRUE(faults.Shape(reply).send);
        ASSERT_EQ(reply.size(), 6u);
        EXPECT_EQ(testsupport::BootSum(reply), 0) << "the refusal is a well-formed reply";
        statuses.push_back(reply[4]);
    }
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{1, 0, 1}));
    faults.NewSession();
    Bytes first = written, second = written;
    faults.Shape(first);
    faults.Shape(second);
    EXPECT_EQ(second[4], 0) << "counted afresh for the next client";
}

// A boot-loader reply has no Modbus CRC, yet bad-crc still inverts its last byte. Worked through:
// 0x24 + 0x41 ('A') = 0x65, so the check byte is 0x9B to reach 0x100, and the shaped frame ends in
// ~0x9B.
TEST(FaultsTest, BootLoaderRepliesSufferTheLineFaults) {
    sim::Faults faults;
    std::string error;
    ASSERT_TRUE(faults.Add("bad-crc", error));
    Bytes reply = BootReply({0x24, 'A'});
    faults.Shape(reply);
    EXPECT_EQ(reply, (Bytes{0x24, 'A', static_cast<std::uint8_t>(~0x9Bu)}));
}

// Kinds added one after another apply together: short still leaves one byte fewer with bad-crc
// also present, and the delay is reported alongside the changed bytes.
TEST(FaultsTest, KindsCombine) {
    sim::Faults faults;
    std::string error;
    ASSERT_TRUE(faults.Add("bad-crc", error));
    ASSERT_TRUE(faults.Add("short", error));
    ASSERT_TRUE(faults.Add("delay:7", error));
    Bytes reply = kReply;
    const auto outcome = faults.Shape(reply);
    EXPECT_TRUE(outcome.send);
    EXPECT_EQ(outcome.delayMs, 7u);
    EXPECT_EQ(reply.size(), kReply.size() - 1);
}

}  // namespace
