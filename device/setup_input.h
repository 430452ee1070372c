// Whether the text of a settings field is a value its register can hold, so
// that "Записать" never sends a value the user did not type: a number beyond
// 16 bits would arrive cut to its low word, and text that is no number would
// arrive as 0.
#pragma once
#include <cstdint>
#include <string_view>

namespace device {

enum class SetupInput {
    Seconds,  // valve drive time: seconds with up to three decimals, "," or "."
    Whole,    // alarm sound, alarm delay, cleaning time: a whole number
};

// The largest value a field accepts: 65535 in the register's unit, that is
// 65.535 s for the drive time.
inline constexpr std::uint32_t kSetupInputMax = 65535;

// True when `text` (blanks around it allowed) is a plain decimal number of
// the field's form within 0..kSetupInputMax (in milliseconds for Seconds).
bool SetupInputValid(SetupInput kind, std::string_view text);

// The pattern a field's editor lets the user type: digits, and for Seconds
// one separator with up to three decimals. Empty and partial texts match, so
// a field can be cleared and typed anew.
const char* SetupInputPattern(SetupInput kind);

}  // namespace device
