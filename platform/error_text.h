// The system's own message for an errno value.
#pragma once
#include <string>

namespace platform {

// Thread-safe (strerror_r); in the language of the process locale.
std::string SystemErrorText(int err);

}  // namespace platform
