// Fault injection on the stand-in controller's replies.
#include "sim/faults.h"

#include "sim/decimal_text.h"

namespace sim {

namespace {

constexpr std::uint32_t kMaxDelayMs = 60000;

}  // namespace

bool Faults::Add(std::string_view kind, std::string& error) {
    const auto argument = [&](std::string_view prefix) { return kind.substr(prefix.size()); };
    if (kind == "silent") {
        silent = true;
    } else if (kind == "bad-crc") {
        badCrc = true;
    } else if (kind == "short") {
        shortReply = true;
    } else if (kind == "every-other") {
        everyOther = true;
    } else if (kind == "every-other-poll") {
        everyOtherPoll = true;
    } else if (kind.starts_with("delay:")) {
        std::uint64_t ms = 0;
        if (!ParseDecimal(argument("delay:"), 0, kMaxDelayMs, ms)) {
            error = "fault delay:MS needs MS from 0 to 60000: " + std::string(kind);
            return false;
        }
        delayMs = static_cast<std::uint32_t>(ms);
    } else if (kind.starts_with("drop-after:")) {
        std::uint64_t count = 0;
        if (!ParseDecimal(argument("drop-after:"), 1, UINT32_MAX, count)) {
            error = "fault drop-after:N needs N of 1 or more: " + std::string(kind);
            return false;
        }
        dropAfter = static_cast<std::uint32_t>(count);
    } else {
        error = "unknown fault: " + std::string(kind) +
                " (silent, bad-crc, short, delay:MS, every-other, every-other-poll, drop-after:N)";
        return false;
    }
    return true;
}

Faults::Outcome Faults::Shape(std::vector<std::uint8_t>& reply) {
    Outcome outcome;
    ++replies_;
    if (silent || (everyOther && replies_ % 2 == 0)) outcome.send = false;
    // A state poll: a read of input registers (slave, 4, ...).
    if (reply.size() > 1 && reply[1] == 4 && everyOtherPoll && ++polls_ % 2 == 0) outcome.send = false;
    if (outcome.send && !reply.empty()) {
        if (badCrc) reply.back() ^= 0xFFu;
        if (shortReply) reply.pop_back();
    }
    outcome.delayMs = delayMs;
    outcome.dropSession = dropAfter != 0 && replies_ >= dropAfter;
    return outcome;
}

}  // namespace sim
