// The record of announced controllers: read back as written, damaged lines
// left out, and which controllers a restarted bridge takes out of Home
// Assistant.
#include "bridge/known_controllers.h"

#include <gtest/gtest.h>

namespace {

TEST(KnownControllersTest, TheRecordReadsBackAndDamagedLinesAreLeftOut) {
    // Both entries sit at the edges ParseKnown accepts: 4294967295 is the largest 32-bit value for
    // the first field, 247 is the highest third field that survives (248 is dropped below), and 0
    // is a valid last field.
    const std::vector<bridge::KnownController> known{{1000, "Line1", 1, 1797152400}, {4294967295u, "Line12", 247, 0}};
    EXPECT_EQ(bridge::ParseKnown(bridge::KnownPayload(known)), known);
    // Of these lines only the first survives. A third field of 248, three fields, a first field
    // past 32 bits, a fifth field, a single word and an empty line are each dropped without
    // spoiling the rest.
    EXPECT_EQ(bridge::ParseKnown("1000 Line1 1 5\n1001 Line1 248 5\n1002 Line1 9\n99999999999 Line1 3 5\n"
                                 "1003 Line1 3 5 more\ngarbage\n\n"),
              (std::vector<bridge::KnownController>{{1000, "Line1", 1, 5}}));
    // Empty input is no error, just an empty record.
    EXPECT_TRUE(bridge::ParseKnown("").empty());
}

TEST(KnownControllersTest, GoneFromTheConfigOrSilentTooLongIsForgotten) {
    bridge::BridgeConfig config;
    // Address 9 exists on Line2 but not on Line1, so the case that puts 9 on Line1 is forgotten:
    // addresses are matched within their own line.
    config.lines.push_back({"Line1", {}, {{1, ""}, {5, ""}}});
    config.lines.push_back({"Line2", {}, {{9, ""}}});
    const std::int64_t now = 1797152400, day = 86400;
    struct Case {
        const char* what;
        bridge::KnownController known;
        std::uint32_t days;
        bool forget;
    };
    const Case cases[] = {
        {"configured, seen now", {1000, "Line1", 5, now}, 0, false},
        {"configured, silent for a year, no limit", {1000, "Line1", 5, now - 365 * day}, 0, false},
        {"configured, silent within the limit", {1000, "Line1", 5, now - 29 * day}, 30, false},
        {"configured, silent past the limit", {1000, "Line1", 5, now - 31 * day}, 30, true},
        {"address gone from its line", {1000, "Line1", 9, now}, 0, true},
        {"line gone", {1000, "Line3", 1, now}, 0, true},
    };
    for (const Case& c : cases) {
        // One config serves every case and only the limit changes. 0 means no limit, so a year of
        // silence is still kept.
        config.forgetAfterDays = c.days;
        EXPECT_EQ(bridge::ToForget(c.known, config, now), c.forget) << c.what;
    }
}

TEST(KnownControllersTest, ClearingTakesEveryDiscoveryConfigAndRetainedTopic) {
    bridge::BrokerConfig broker;
    const auto clearing = bridge::ClearingMessages(broker, 1002);
    // The firmware entities too, for a bridge that offered updates before.
    const auto discovery = bridge::DiscoveryMessages(broker, {1002, "Кухня", "1.4", true});
    // Clearing repeats every discovery topic in the same order and adds six more, ending with the
    // controller's availability topic. An empty payload is how MQTT removes a retained message.
    ASSERT_EQ(clearing.size(), discovery.size() + 6);
    for (std::size_t i = 0; i < discovery.size(); ++i) EXPECT_EQ(clearing[i].topic, discovery[i].topic);
    for (const bridge::Message& m : clearing) EXPECT_TRUE(m.payload.empty()) << m.topic;
    EXPECT_EQ(clearing.back().topic, "brenvolt/1002/availability");
}

}  // namespace
