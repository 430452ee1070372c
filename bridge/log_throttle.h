// A line that can come thousands of times a minute (a flood of commands)
// said at most `burst` times a minute per key, then once more with how many
// were held back, so the log (and journald's rate limit) keeps room for
// everything else, and a slow log never holds up the bridge.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bridge {

class LogThrottle {
public:
    static constexpr std::uint32_t kPeriodMs = 60000;
    // Keys remembered at most; past them, new keys share one.
    static constexpr std::size_t kMaxKeys = 256;
    static constexpr const char* kOtherKey = "…";

    // True when the line for `key` is to be said now (one of the first
    // `burst` of its minute); `held` then has the count held back before it.
    // `key` may become kOtherKey.
    bool Take(std::string& key, std::uint32_t now, std::uint32_t& held, std::uint32_t burst = 1);
    // The keys whose period has passed with warnings held back, and their
    // counts; each is said as of now.
    std::vector<std::pair<std::string, std::uint32_t>> Due(std::uint32_t now);

private:
    struct Entry {
        std::uint32_t since = 0;  // the start of its minute
        std::uint32_t said = 0;   // in that minute
        std::uint32_t held = 0;
    };
    std::map<std::string, Entry> entries_;
};

}  // namespace bridge
