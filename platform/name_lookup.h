// The system's name lookup, blocking, for ResolveIpv4 (which bounds the wait).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The first IPv4 address of `name`; false with `error` (a code of
// platform/socket.h or an errno value) when there is none.
bool LookupIpv4(const std::string& name, std::uint32_t& host, int& error);

}  // namespace platform
