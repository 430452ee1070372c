// Protocol constants that the programs and the controller (and the stand-in
// controller) must agree on. Both sides include this one header, so a change
// here changes both at once.
#pragma once
#include <cstdint>

namespace modbus {

// The restart command: function 6 writing `RestartGuard` into `RestartRegister`
// makes a running controller echo the request and restart into its boot
// loader. The register lies outside the settings block, and the guard value
// keeps a stray write from restarting the device.
inline constexpr std::uint16_t RestartRegister = 0x8002;
inline constexpr std::uint16_t RestartGuard = 0xA55A;

}  // namespace modbus
