// The user's decimal separator on Windows, from the regional settings.
#include "platform/decimal_separator.h"

#include <windows.h>

namespace platform {

char DecimalSeparator() {
    wchar_t separator[8] = {};
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
    // One character of ASCII, as the texts that use it expect.
    if (n == 2 && separator[0] > 0x20 && separator[0] < 0x7F) return static_cast<char>(separator[0]);
    return '.';
}

}  // namespace platform
