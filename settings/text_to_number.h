// Text-to-number conversions for values the user types into the windows.
#pragma once
#include <cstdint>
#include <string_view>

namespace settings {

// Leading white space, an optional sign, decimal digits up to the first other
// character; 0 without a digit. The same conversion the settings store uses
// (values beyond 32 bits wrap).
std::int32_t TextToInt(std::string_view text);

// Decimal fraction in the "C" convention whatever the process locale, with a
// comma accepted in place of the point: the first ',' that comes before any
// '.' reads as the point (so "1,5" and "1.5" both give 1.5, "1,5,7" gives 1.5
// and "1.2,5" gives 1.2). Only the first 127 characters are looked at.
// Leading white space, an optional sign, digits with an optional point, an
// optional exponent; the conversion stops at the first character that does
// not fit, and gives 0 when nothing fits.
// Only plain decimal text is taken: hexadecimal ("0x10" gives 0), "inf" and
// "nan" give 0, so a caller never gets a value it cannot turn into a number
// of its own. A magnitude beyond the type's range gives the largest finite
// value of that sign; one too small to represent gives 0.
long double TextToFloat(std::string_view text);

}  // namespace settings
