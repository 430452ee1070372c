/*
 * Keeps the bridge's record of announced controllers as text and decides what to clear.
 * KnownPayload writes one line per record. ParseKnown reads those lines back and skips any line
 * that is not whole or out of range, so a damaged record is dropped rather than acted on. ToForget
 * checks a record against the current config and its last reply time. ClearingMessages builds the
 * empty retained messages that remove a forgotten controller's topics.
 */
#include "bridge/known_controllers.h"

#include <algorithm>
#include <sstream>

namespace bridge {

std::string KnownPayload(const std::vector<KnownController>& known) {
    std::string text;
    for (const KnownController& k : known)
        text += std::to_string(k.serial) + " " + k.section + " " + std::to_string(k.address) + " " +
                std::to_string(k.seen) + "\n";
    return text;
}

std::vector<KnownController> ParseKnown(const std::string& payload) {
    std::vector<KnownController> known;
    std::istringstream lines(payload);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::uint64_t serial = 0;
        unsigned address = 0;
        KnownController k;
        std::string rest;
        // A line is kept only with exactly four fields: a fifth field (a successful read into
        // `rest`) drops it. The serial is read as 64 bits so that a value past 32 bits is refused,
        // not cut. For example, "7 Line1 0 100" is skipped for its address 0.
        if (!(in >> serial >> k.section >> address >> k.seen) || (in >> rest) || serial > 0xFFFFFFFFu ||
            address < 1 || address > 247)
            continue;
        k.serial = static_cast<std::uint32_t>(serial);
        k.address = static_cast<std::uint8_t>(address);
        known.push_back(k);
    }
    return known;
}

bool ToForget(const KnownController& k, const BridgeConfig& config, std::int64_t now) {
    const bool configured = std::any_of(config.lines.begin(), config.lines.end(), [&](const LineConfig& line) {
        return line.section == k.section &&
               std::any_of(line.controllers.begin(), line.controllers.end(),
                           [&](const ControllerConfig& c) { return c.address == k.address; });
    });
    if (!configured) return true;
    // Days are widened to 64 bits before the product. With forgetAfterDays 30, the limit is
    // 2592000 s: a configured controller silent for 31 days is forgotten, one silent for 29 days
    // is kept, and 0 turns the age test off.
    return config.forgetAfterDays > 0 && now - k.seen > std::int64_t(config.forgetAfterDays) * 86400;
}

std::vector<Message> ClearingMessages(const BrokerConfig& broker, std::uint32_t serial) {
    std::vector<Message> messages;
    // With the firmware entities, whether this bridge offers updates now or not.
    for (const Message& m : DiscoveryMessages(broker, DiscoveryDevice{serial, "", "", true}))
        messages.push_back({m.topic, ""});
    // Availability last, as it went out last.
    for (const char* what : {"state", "settings", "diagnostics", "error", "firmware", "availability"})
        messages.push_back({ControllerTopic(broker, serial, what), ""});
    return messages;
}

}  // namespace bridge
