// Settings texts for display. Files written by the Windows programs hold
// Windows-1251 bytes; files written here hold UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace settings {

// Length of the well-formed UTF-8 sequence that starts at `at`; 0 when there
// is none (a stray continuation byte, a truncated, overlong or surrogate
// sequence, a code point above U+10FFFF) or `at` is past the end.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at);
// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view bytes);
// `bytes` as UTF-8: unchanged when it already is UTF-8, else read as Windows-1251.
std::string DisplayText(std::string_view bytes);
// Appends the code point `cp` (at most U+10FFFF) to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace settings
