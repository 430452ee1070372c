#include "platform/decimal_separator.h"

#include <langinfo.h>
#include <locale.h>

namespace platform {

char DecimalSeparator() {
    // A private locale object: setlocale would change how every strtod in
    // the process reads numbers.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    const char separator = radix && radix[0] != '\0' && radix[1] == '\0' ? radix[0] : '.';
    freelocale(user);
    return separator;
}

}  // namespace platform
