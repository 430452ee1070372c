// Settings texts for display. Files written by the Windows programs hold
// Windows-1251 bytes; files written here hold UTF-8.
#pragma once
#include <string>
#include <string_view>

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view bytes);
// `bytes` as UTF-8: unchanged when it already is UTF-8, else read as Windows-1251.
std::string DisplayText(std::string_view bytes);
// Appends the code point `cp` (at most U+10FFFF) to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
