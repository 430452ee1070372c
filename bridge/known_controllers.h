// The controllers this bridge has announced, kept retained on the broker at
// BASE/bridge/<clientId>/controllers, so that a restarted bridge knows whose
// discovery and topics to clear when a controller has left its config or has
// not been found for too long. Pure functions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge_config.h"
#include "bridge/discovery.h"

namespace bridge {

struct KnownController {
    std::uint32_t serial = 0;
    std::string section;  // "Line1"
    std::uint8_t address = 0;
    std::int64_t seen = 0;  // Unix time of the last reply
    bool operator==(const KnownController&) const = default;
};

// One line per controller: "<serial> <section> <address> <seen>".
std::string KnownPayload(const std::vector<KnownController>& known);
// Lines that do not read are left out: a damaged record forgets, never clears.
std::vector<KnownController> ParseKnown(const std::string& payload);

// Whether `k` is to be forgotten: its address is no longer in the config, or
// (forgetAfterDays > 0) it has not answered for that many days. A configured
// controller that is merely silent for less is kept.
bool ToForget(const KnownController& k, const BridgeConfig& config, std::int64_t now);

// Every retained topic of the controller, discovery included, as empty
// retained messages: the broker deletes them and Home Assistant the device.
std::vector<Message> ClearingMessages(const BrokerConfig& broker, std::uint32_t serial);

}  // namespace bridge
