// The decimal separator of the user's number format (a comma on a Russian
// system), for texts that show numbers the way the windows do.
#pragma once

namespace platform {

// The separator of the user's LC_NUMERIC setting, read without changing the
// process locale; '.' when it cannot be had or is not a single byte.
char DecimalSeparator();

}  // namespace platform
