// Strict decimal numbers for the stand-in controller's command line, control
// input and state file: the whole text, digits only, inside a range.
#pragma once
#include <cstdint>
#include <string_view>

namespace sim {

// False (and `out` untouched) for an empty text, a sign, any other
// character, or a value outside min..max.
bool ParseDecimal(std::string_view text, std::uint64_t min, std::uint64_t max, std::uint64_t& out);

}  // namespace sim
