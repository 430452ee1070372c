/*
 * Counts lines said and held per key in windows of 60 s. Take decides for one line whether to say
 * it now. Due reports the keys whose window has ended with lines held back, and opens a new window
 * for each. Tick differences are taken unsigned, so the window test holds across a wrap of the
 * counter.
 */
#include "bridge/log_throttle.h"

namespace bridge {

bool LogThrottle::Take(std::string& key, std::uint32_t now, std::uint32_t& held, std::uint32_t burst) {
    held = 0;
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        if (entries_.size() >= kMaxKeys) {
            // Forget the quiet ones first.
            for (auto it = entries_.begin(); it != entries_.end();)
                it = it->second.held == 0 && now - it->second.since >= kPeriodMs ? entries_.erase(it) : std::next(it);
        }
        if (entries_.size() >= kMaxKeys) key = kOtherKey;
        found = entries_.find(key);
        if (found == entries_.end()) {
            entries_[key] = Entry{now, 1, 0};
            return true;
        }
    }
    Entry& e = found->second;
    if (now - e.since >= kPeriodMs) {
        held = e.held;
        // The line that opens a new window counts as its first said. With burst 1, the first line
        // is said and the rest of the minute are held; the first line after the minute is said
        // with `held` set to their number.
        e = Entry{now, 1, 0};
        return true;
    }
    if (e.said < burst) {
        ++e.said;
        return true;
    }
    ++e.held;
    return false;
}

std::vector<std::pair<std::string, std::uint32_t>> LogThrottle::Due(std::uint32_t now) {
    std::vector<std::pair<std::string, std::uint32_t>> due;
    for (auto& [key, e] : entries_) {
        if (e.held == 0 || now - e.since < kPeriodMs) continue;
        due.emplace_back(key, e.held);
        // `said` restarts at 0 here, so up to `burst` further lines in the new window are still
        // said.
        e = Entry{now, 0, 0};
    }
    return due;
}

}  // namespace bridge
