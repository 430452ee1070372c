// The system's message for an errno value, on POSIX.
#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// strerror_r comes in two shapes; overloads pick whichever the C library has.
[[maybe_unused]] const char* Pick(int result, const char* buffer) { return result == 0 ? buffer : ""; }
[[maybe_unused]] const char* Pick(const char* result, const char*) { return result ? result : ""; }

}  // namespace

std::string SystemErrorText(int err) {
    char buffer[256] = {};
    return Pick(strerror_r(err, buffer, sizeof buffer), buffer);
}

}  // namespace platform
