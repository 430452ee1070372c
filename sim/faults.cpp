// Fault injection on the stand-in controller's replies.
#include "sim/faults.h"

#include "sim/boot_loader.h"
#include "sim/decimal_text.h"

namespace sim {

namespace {

constexpr std::uint32_t kMaxDelayMs = 60000;

}  // namespace

bool Faults::Add(std::string_view kind, std::string& error) {
    // "NAME:VALUE" with VALUE in min..max into `field`; false, with the
    // error set, for a bad value.
    const auto numeric = [&](std::string_view prefix, std::uint64_t min, std::uint64_t max, const char* need,
                             std::uint32_t& field) {
        std::uint64_t value = 0;
        // The value is the text after the prefix, so a bare "delay:" gives an empty text and
        // fails.
        if (!ParseDecimal(kind.substr(prefix.size()), min, max, value)) {
            error = "fault " + std::string(prefix) + need + ": " + std::string(kind);
            return false;
        }
        // Every caller's max fits 32 bits, so the cast loses nothing.
        field = static_cast<std::uint32_t>(value);
        return true;
    };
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
        return numeric("delay:", 0, kMaxDelayMs, "MS needs MS from 0 to 60000", delayMs);
    } else if (kind.starts_with("drop-after:")) {
        // The minimum is 1 because 0 in the field means the fault is off.
        return numeric("drop-after:", 1, UINT32_MAX, "N needs N of 1 or more", dropAfter);
    } else if (kind.starts_with("fail-block:")) {
        return numeric("fail-block:", 1, UINT32_MAX, "N needs N of 1 or more", failBlock);
    } else {
        error = "unknown fault: " + std::string(kind) +
                " (silent, bad-crc, short, delay:MS, every-other, every-other-poll, drop-after:N, fail-block:N)";
        return false;
    }
    return true;
}

Faults::Outcome Faults::Shape(std::vector<std::uint8_t>& reply) {
    Outcome outcome;
    // Counted whether or not the reply goes out, so with everyOther the 2nd, 4th, ... replies are
    // withheld.
    ++replies_;
    if (silent || (everyOther && replies_ % 2 == 0)) outcome.send = false;
    // A state poll: a read of input registers (slave, 4, ...).
    if (reply.size() > 1 && reply[1] == 4 && everyOtherPoll && ++polls_ % 2 == 0) outcome.send = false;
    // A block write's reply: '$', 'F', address, status, check byte.
    if (reply.size() == 6 && reply[0] == kBootReplyMark && reply[1] == 'F' && ++blocks_ == failBlock) {
        // blocks_ is incremented before the compare, so its first value is 1 and failBlock 0 never
        // matches; only the N-th block write of a session is refused.
        reply[4] = 0;
        // The check byte is recomputed from the first five bytes, so the refusal still passes the
        // reply's check.
        reply[5] = static_cast<std::uint8_t>(0u - BootSum(std::span(reply).first(5)));
    }
    // Corruption applies only to replies that go out; with both set, the last byte is inverted and
    // then removed.
    if (outcome.send && !reply.empty()) {
        if (badCrc) reply.back() ^= 0xFFu;
        if (shortReply) reply.pop_back();
    }
    outcome.delayMs = delayMs;
    // Withheld replies count too; with dropAfter 3, the third and every later reply of the session
    // ask for the drop.
    outcome.dropSession = dropAfter != 0 && replies_ >= dropAfter;
    return outcome;
}

}  // namespace sim
