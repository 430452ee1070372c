/*
 * Checks a settings field's text in one pass. Leading digits build the whole part and are capped
 * at kSetupInputMax as they come. For Seconds, an optional separator and up to three decimals then
 * add milliseconds.
 */
#include "device/setup_input.h"

namespace device {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool SetupInputValid(SetupInput kind, std::string_view text) {
    text = Trimmed(text);
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        // Stopping at the cap keeps whole from overflowing, however many digits follow.
        if (whole > kSetupInputMax) return false;
    }
    if (i == 0) return false;
    if (kind == SetupInput::Whole) return i == text.size();

    // Example: "1,5" gives whole 1, then ms 1000 + 5*100 = 1500. "66" passes the digit cap, but
    // 66000 fails the final check.
    std::uint64_t ms = whole * 1000;
    if (i < text.size()) {
        if (text[i] != ',' && text[i] != '.') return false;
        ++i;
        std::uint64_t scale = 100;
        for (; i < text.size(); ++i, scale /= 10) {
            if (!IsDigit(text[i]) || scale == 0) return false;  // a fourth decimal is finer than the register
            ms += static_cast<unsigned>(text[i] - '0') * scale;
        }
    }
    return ms <= kSetupInputMax;
}

const char* SetupInputPattern(SetupInput kind) {
    return kind == SetupInput::Whole ? R"(\d{0,5})" : R"(\d{0,5}([.,]\d{0,3})?)";
}

}  // namespace device
