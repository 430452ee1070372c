// Strict decimal parsing.
#include "sim/decimal_text.h"

#include <charconv>

namespace sim {

bool ParseDecimal(std::string_view text, std::uint64_t min, std::uint64_t max, std::uint64_t& out) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign or leading space, so "+5", "-5" or " 5" fail at once, "12a" stops
    // early and fails on ptr != end, and too many digits fail with result_out_of_range.
    if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return false;
    out = value;
    return true;
}

}  // namespace sim
