// The user's decimal separator, taken from LC_ALL / LC_NUMERIC / LANG the way
// the C library resolves them, without touching the process locale; on
// Windows from the user's regional settings.
#include "platform/decimal_separator.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32

// Sets the user's decimal separator for one test, as the regional settings
// dialog does (the registry's "sDecimal" and the system's copy of it), and
// puts the old one back.
class UserSeparator {
public:
    UserSeparator() {
        wchar_t old[8] = {};
        if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, old, 8) > 0) old_ = old;
    }
    ~UserSeparator() {
        if (!old_.empty()) SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, old_.c_str());
    }
    bool Use(const wchar_t* separator) { return SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator); }

private:
    std::wstring old_;
};

TEST(DecimalSeparatorTest, TheUsersRegionalSetting) {
    UserSeparator user;
    struct Case {
        const wchar_t* setting;
        char separator;
    } cases[] = {
        {L",", ','},
        {L".", '.'},
        {L"\u066B", '.'},  // not ASCII: the texts that use it could not take it
        {L",,", '.'},       // more than one character
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(user.Use(c.setting)) << GetLastError();
        EXPECT_EQ(platform::DecimalSeparator(), c.separator) << static_cast<int>(c.setting[0]);
    }
}

#else

// Sets the locale variables for one case and puts the old ones back.
class LocaleEnv {
public:
    LocaleEnv() {
        for (const char* name : kNames) saved_.push_back(Get(name));
    }
    ~LocaleEnv() {
        for (std::size_t i = 0; i < saved_.size(); ++i) Set(kNames[i], saved_[i]);
    }
    void Use(const char* numeric) {
        unsetenv("LC_ALL");
        unsetenv("LANG");
        setenv("LC_NUMERIC", numeric, 1);
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    static std::optional<std::string> Get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Set(const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    }
    std::vector<std::optional<std::string>> saved_;
};

bool Installed(const char* name) {
    const locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) return false;
    freelocale(l);
    return true;
}

TEST(DecimalSeparatorTest, FallsBackToAPointAndLeavesTheProcessLocaleAlone) {
    LocaleEnv env;
    env.Use("C");
    EXPECT_EQ(platform::DecimalSeparator(), '.');
    env.Use("xx_NOWHERE.UTF-8");
    EXPECT_EQ(platform::DecimalSeparator(), '.') << "a locale that is not installed";
    EXPECT_EQ(std::string(setlocale(LC_NUMERIC, nullptr)), "C");
}

TEST(DecimalSeparatorTest, RussianGivesAComma) {
    LocaleEnv env;
    for (const char* russian : {"ru_RU.UTF-8", "ru_RU.utf8"}) {
        if (!Installed(russian)) continue;
        env.Use(russian);
        EXPECT_EQ(platform::DecimalSeparator(), ',') << russian;
        return;
    }
    GTEST_SKIP() << "no Russian locale installed";
}

#endif

}  // namespace
