// The machine's network host name.
#pragma once
#include <string>

namespace platform {

// The host name, "" when the system does not give one.
std::string HostName();

}  // namespace platform
