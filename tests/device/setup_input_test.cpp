// Which settings texts may be written: only numbers a 16-bit register holds.
#include "device/setup_input.h"

#include <gtest/gtest.h>

namespace {

using device::SetupInput;
using device::SetupInputValid;

// Digits only, with surrounding spaces and leading zeros allowed, up to 65535; signs, separators,
// letters and empty or blank text fail, and an overlong number is refused rather than wrapped.
TEST(SetupInput, WholeNumbers) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"0", true},       {"1800", true},  {"65535", true}, {" 42 ", true},   {"007", true},
        {"65536", false},  {"70000", false}, {"", false},    {"  ", false},    {"-5", false},
        {"+5", false},     {"12a", false},  {"abc", false},  {"1,5", false},   {"1.0", false},
        {"99999999999999999999", false},  // must not wrap round into range
    };
    for (const auto& c : cases) EXPECT_EQ(SetupInputValid(SetupInput::Whole, c.text), c.ok) << '"' << c.text << '"';
}

// The value counts in milliseconds: one comma or dot, at most three decimals, 65,535 at most; a
// trailing separator passes, a leading one or an exponent does not.
TEST(SetupInput, SecondsWithMilliseconds) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"15", true},      {"1,5", true},     {"1.5", true},    {"2,25", true},   {"1,001", true},
        {"65,535", true},  {"0", true},       {"3,", true},     {" 0.1 ", true},  {"65,536", false},
        {"66", false},     {"1,0005", false}, {"1,5,7", false}, {"1.2,5", false}, {",5", false},
        {"", false},       {"x1", false},     {"1e3", false},   {"-1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupInputValid(SetupInput::Seconds, c.text), c.ok) << '"' << c.text << '"';
}

}  // namespace
