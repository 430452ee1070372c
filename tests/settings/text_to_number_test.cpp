/*
 * Checks how settings text becomes numbers. TextToInt reads a leading decimal prefix after
 * whitespace and an optional sign, stops at the first non-digit, and wraps values outside int32
 * modulo 2^32. TextToFloat takes a comma or a point as the decimal separator, returns 0 for
 * hexadecimal, infinity and NaN spellings, clamps overflow to the largest long double and
 * underflow to 0, and looks at no more than 127 characters. The third test checks that a process
 * locale with a decimal comma changes neither result.
 */
#include "settings/text_to_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace {

// Worked wraps: "2147483648" is 2^31 and lands on INT32_MIN; "4294967297" is 2^32 + 1 and gives 1;
// "-2147483649" is one below INT32_MIN and wraps up to INT32_MAX.
TEST(TextToInt, DecimalPrefixWithWrap) {
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"", 0},
        {"12", 12},
        {" 12", 12},
        {"\t-7x", -7},
        {"+5", 5},
        {"12abc", 12},
        {"0x10", 0},
        {"true", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<std::int32_t>::min()},
        {"4294967297", 1},
        {"-2147483649", 2147483647},
        {"99999999999999999999", 1661992959},  // 10^20 - 1 modulo 2^32
    };
    for (const auto& c : cases) EXPECT_EQ(settings::TextToInt(c.text), c.expected) << '"' << c.text << '"';
}

// Only the first separator counts, whether comma or point: "1,5,7" stops at the second comma, and
// "1.2,5" stops at the comma after the point.
TEST(TextToFloat, CommaPointAndPrefixRules) {
    struct Case {
        std::string text;
        long double expected;
    } cases[] = {
        {"1,5", 1.5L},
        {"1.5", 1.5L},
        {"1,5,7", 1.5L},
        {"1.2,5", 1.2L},  // the comma after the point stays and ends the number
        {"", 0.0L},
        {"  -2,25", -2.25L},
        {"+3", 3.0L},
        {"\t\n7", 7.0L},
        {".5", 0.5L},
        {"5.", 5.0L},
        {"1e3", 1000.0L},
        {"2,5e-1", 0.25L},
        {"1e", 1.0L},  // an exponent without digits is not taken
        {"1e+", 1.0L},
        {"3.5 V", 3.5L},
        {"abc", 0.0L},
        {"-", 0.0L},
        {".", 0.0L},
        {",", 0.0L},
        {"0x10", 0.0L},  // no hexadecimal
        {"inf", 0.0L},
        {"-INF", 0.0L},
        {"nan", 0.0L},
        {"1e99999", std::numeric_limits<long double>::max()},
        {"-1e99999", -std::numeric_limits<long double>::max()},
        {"1e-99999", 0.0L},
        {std::string(126, ' ') + "7", 7.0L},  // the 127th character is still looked at
        {std::string(127, ' ') + "7", 0.0L},  // the 128th is not
        {"1" + std::string(130, '0'), 1e126L},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::TextToFloat(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextToFloat, IgnoresTheProcessLocale) {
    const char* chosen = nullptr;
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    // When no candidate locale is installed, every setlocale call has failed and left the locale
    // as it was, so the skip needs no reset.
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma installed";
    const long double point = settings::TextToFloat("1.5");
    const long double comma = settings::TextToFloat("1,5");
    // The locale goes back to "C" right after the two conversions and before any check, so later
    // tests in the process run under the C locale whatever the results are.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(point, 1.5L) << chosen;
    EXPECT_EQ(comma, 1.5L) << chosen;
}

}  // namespace
