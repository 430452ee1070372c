// Text-to-number conversions for values typed into the windows.
#include "settings/text_to_number.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "settings/ini_document.h"

namespace settings {

std::int32_t TextToInt(std::string_view text) { return IniTextToInt(text); }

namespace {

constexpr std::size_t kMaxFloatText = 127;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// isspace in the "C" locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the longest prefix of s[pos..] that is digits, returned as the end.
std::size_t SkipDigits(const std::string& s, std::size_t pos) {
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
    return pos;
}

#ifdef __MINGW32__
// mingw-w64's libstdc++ reads a long double in double precision only; its C
// library's strtold reads all 64 bits of the mantissa. Taken only when it
// reads the whole span (it follows the process locale's decimal point).
std::from_chars_result LongDoubleFromChars(const char* first, const char* last, long double& value) {
    const std::string text(first, last);
    char* stop = nullptr;
    errno = 0;
    const long double read = std::strtold(text.c_str(), &stop);
    if (stop != text.c_str() + text.size()) return std::from_chars(first, last, value);
    if (errno == ERANGE && (read > 1.0L || read < -1.0L || read == 0.0L))
        return {last, std::errc::result_out_of_range};
    value = read;
    return {last, std::errc()};
}
#else
std::from_chars_result LongDoubleFromChars(const char* first, const char* last, long double& value) {
    return std::from_chars(first, last, value);
}
#endif

}  // namespace

long double TextToFloat(std::string_view text) {
    std::string s(text.substr(0, kMaxFloatText));
    for (char& c : s) {
        if (c == '.') break;
        if (c == ',') {
            c = '.';
            break;
        }
    }

    // Find the decimal number at the start by hand: std::from_chars alone
    // would refuse leading blanks and '+', and strtold would take hex and
    // the words inf and nan, and depend on the locale.
    std::size_t pos = 0;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    const std::size_t start = pos;
    std::size_t end = SkipDigits(s, pos);
    bool anyDigit = end > start;
    if (end < s.size() && s[end] == '.') {
        const std::size_t fracEnd = SkipDigits(s, end + 1);
        anyDigit = anyDigit || fracEnd > end + 1;
        end = fracEnd;
    }
    if (!anyDigit) return 0.0L;
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        std::size_t exp = end + 1;
        if (exp < s.size() && (s[exp] == '+' || s[exp] == '-')) ++exp;
        const std::size_t expEnd = SkipDigits(s, exp);
        if (expEnd > exp) end = expEnd;  // an exponent without digits is not part of the number
    }

    long double value = 0.0L;
    const auto [ptr, ec] = LongDoubleFromChars(s.data() + start, s.data() + end, value);
    if (ec == std::errc::result_out_of_range) {
        // At most 127 characters leave the mantissa well inside the range, so
        // only the exponent's sign tells overflow from underflow.
        const std::size_t e = s.find_first_of("eE", start);
        const bool tooSmall = e < end && s[e + 1] == '-';
        value = tooSmall ? 0.0L : std::numeric_limits<long double>::max();
    } else if (ec != std::errc() || ptr != s.data() + end) {
        return 0.0L;
    }
    return negative ? -value : value;
}

}  // namespace settings
