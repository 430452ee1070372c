// The command-line options that name a controller line and the addresses
// asked on it (--com, --tcp, --timeout, --from, --to), read the same way by
// brenvoltctl and by brenvolt-bridge --scan-line: same spelling, same values,
// same complaints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/link_settings.h"

namespace transport {

struct LinkOptions {
    std::optional<std::int32_t> comPort;
    std::optional<std::string> tcpHost;
    std::optional<std::uint16_t> tcpPort;
    std::optional<std::uint32_t> timeoutMs;
    std::uint8_t scanFrom = 1;  // --from
    std::uint8_t scanTo = 247;  // --to
};

// Plain decimal digits only (no sign, no blanks), at most `max`.
bool ParseOptionNumber(std::string_view text, std::uint32_t max, std::uint32_t& value);

// One of the options above; each wants a value.
bool IsLinkOption(std::string_view name);

// The value of the option `args[i]`, whose name ends at `eq` (npos: no
// '='): after the '=', or else the next word, which `i` then moves past.
// False, with the complaint in `error`, when the value is missing; a next
// word that is an option is never taken for a value (--name=-x gives one).
bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& i, std::size_t eq, std::string& value,
                     std::string& error);

// Checks `value` for the link option `name` and stores it in `o`; false,
// with the complaint in `error`, when it does not fit.
bool TakeLinkOption(std::string_view name, const std::string& value, LinkOptions& o, std::string& error);

// The checks of the whole line, in the order the programs make them: the
// link named twice, and a range whose start lies above its end.
bool LinkChoiceFits(const LinkOptions& o, std::string& error);
bool ScanRangeFits(const LinkOptions& o, std::string& error);

// `params` with the COM port or the gateway and the time-out of `o`; what
// `o` leaves out stays.
void ApplyLinkOptions(const LinkOptions& o, LinkSettings& params);

}  // namespace transport
