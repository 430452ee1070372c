// Settings texts for display: UTF-8 kept, anything else read as Windows-1251.
#include "settings/text_decode.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include <string>

namespace {

#ifndef _WIN32

// The C library's own converter, as an independent check of the table.
std::string IconvFrom1251(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    std::string in = bytes;
    std::string out(bytes.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) return "<unmapped>";
    out.resize(out.size() - outLeft);
    return out;
}
#endif

TEST(TextDecode, TextsAsTheyAreShown) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"ASCII", "UnderWater (internal)", "UnderWater (internal)"},
        {"empty", "", ""},
        {"UTF-8 Cyrillic stays", "Зима", "Зима"},
        {"Windows-1251 Cyrillic", "\xC7\xE8\xEC\xE0", "Зима"},
        {"1251 with Ё, № and a dash", "\xA8\xEB\xEA\xE0 \xB9""1 \x97 \xFF", "Ёлка №1 — я"},
        {"1251 path", "C:\\Skins\\\xCC\xEE\xE8", "C:\\Skins\\Мои"},
        {"truncated UTF-8 is 1251", "\xD0", "Р"},
        {"overlong UTF-8 is 1251", "\xC0\xAF", "АЇ"},
    };
    for (const Case& c : cases) EXPECT_EQ(settings::DisplayText(c.bytes), c.shown) << c.what;
    EXPECT_FALSE(settings::IsUtf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(settings::IsUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_TRUE(settings::IsUtf8("\xF0\x9F\x98\x80"));
}

// Every byte that is not ASCII, one at a time (a lone such byte is never
// UTF-8), against the C library's converter.
TEST(TextDecode, EveryWindows1251ByteAgreesWithIconv) {
#ifdef _WIN32
    GTEST_SKIP() << "mingw-w64 has no iconv to check against";
#else
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string byte(1, static_cast<char>(b));
        if (b == 0x98) {
            EXPECT_EQ(settings::DisplayText(byte), "\xEF\xBF\xBD");  // unassigned
            continue;
        }
        EXPECT_EQ(settings::DisplayText(byte), IconvFrom1251(byte)) << std::hex << b;
    }
#endif
}

}  // namespace
