// The bus scan: every address of a range asked for its state, and each
// controller that answers twice reported with its serial number and firmware.
// brenvoltctl scan and brenvolt-bridge --scan-line both stand on it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/register_map.h"
#include "transport/device_link.h"
#include "transport/link_settings.h"

namespace device {

// How long a silent address is waited for unless --timeout says otherwise:
// the wire time of the scan's longest exchange (a state read, 8 bytes out
// and 69 back, 10 bits a byte at `baud`) plus the controller's turnaround,
// and half as much again for what a USB adapter or a gateway adds. 91 ms at
// the controllers' 19,200 baud: a whole line of 247 addresses in about 23 s.
std::uint32_t ScanReplyWaitMs(std::uint32_t baud);
// The same for `link`'s line: its COM port's speed, or a gateway's line at
// the controllers' 19,200 baud.
std::uint32_t ScanReplyWaitMs(const DeviceLink& link);

// A controller that answered the scan.
struct ScanFound {
    std::uint8_t address = 0;
    std::array<std::uint16_t, protocol::kStateRegCount> state{};
    std::array<std::uint16_t, protocol::kSetupRegCount> setup{};
    bool setupRead = false;  // the serial number is known
    std::uint32_t Serial() const { return std::uint32_t{setup[protocol::SerNumHi]} << 16 | setup[protocol::SerNumLo]; }
};

// The link a scan asks on, not opened yet: `params`' COM port or gateway,
// waiting `timeoutMs` for a reply, or without it ScanReplyWaitMs at the
// line's speed (a gateway's line runs at the controllers' speed too).
std::unique_ptr<DeviceLink> MakeScanLink(const LinkSettings& params, std::optional<std::uint32_t> timeoutMs,
                                     const std::string& localInterface);

enum class ScanEnd { kDone, kInterrupted, kLinkLost };

// Asks every address from `first` to `last` on the open `link`, in order:
// `progress(address)` before each (may be empty), `found` for each that
// answers a state read and a second one that confirms it. Ends early when `stop()` says so (kInterrupted) or when the link
// is lost and cannot be opened again (kLinkLost, `at` the address).
ScanEnd ScanAddresses(DeviceLink& link, int first, int last, const std::function<bool()>& stop,
                      const std::function<void(int)>& progress, const std::function<void(const ScanFound&)>& found,
                      int& at);

}  // namespace device
