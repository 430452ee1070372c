// Protocol constants that the programs and the controller (and the stand-in
// controller) must agree on. Both sides include this one header, so a change
// here changes both at once.
#pragma once
#include <cstdint>

namespace protocol {

// The restart command: function 6 writing `RestartGuard` into `RestartRegister`
// makes a running controller echo the request and restart into its boot
// loader. The register lies outside the settings block, and the guard value
// keeps a stray write from restarting the device.
inline constexpr std::uint16_t RestartRegister = 0x8002;
inline constexpr std::uint16_t RestartGuard = 0xA55A;

// The key-stream scrambler that hides firmware images in update packages and
// on the wire to the boot loader. The shift register runs with the taps
// 0x80000000 | FeedbackMask >> 1 = 0x80200003 (x^32 + x^22 + x^2 + x + 1, a
// primitive polynomial), so every non-zero seed gives a key stream that repeats
// only after 2^32 - 1 steps. A zero seed would give a stream of zeros: both
// seeds must stay non-zero.
inline constexpr std::uint32_t FeedbackMask = 0x00400006;
// Package data (.fenk files) is scrambled from this seed...
inline constexpr std::uint32_t FileSeed = 0x5EEDF11E;
// ...and an image on its way to the boot loader from this one, so a package's
// bytes are never what the boot loader expects on the wire.
inline constexpr std::uint32_t DeviceSeed = 0xB007B10C;

}  // namespace protocol
