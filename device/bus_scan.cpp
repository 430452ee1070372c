#include "device/bus_scan.h"

#include <algorithm>

#include "device/modbus_client.h"
#include "protocol/modbus_frames.h"

namespace device {

namespace {

// The line speed of every controller; a gateway's serial side runs at it too.
constexpr std::uint32_t kControllerBaud = 19200;

}  // namespace

std::uint32_t ScanReplyWaitMs(std::uint32_t baud) {
    // A small controller answers a read from its registers within a few
    // milliseconds; this leaves room for a slower one.
    constexpr std::uint32_t kTurnaroundMs = 20;
    constexpr std::uint32_t kBytes = protocol::kReadRequestLength + protocol::ReadReplyLength(protocol::kStateRegCount);
    if (baud == 0) baud = 1;
    const std::uint64_t wireMs = (std::uint64_t{kBytes} * 10 * 1000 + baud - 1) / baud;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((wireMs + kTurnaroundMs) * 3 / 2, 60000));
}

std::uint32_t ScanReplyWaitMs(const DeviceLink& link) {
    return ScanReplyWaitMs(link.com ? ComSpeeds[link.com->speedIndex] : kControllerBaud);
}

std::unique_ptr<DeviceLink> MakeScanLink(const LinkSettings& params, std::optional<std::uint32_t> timeoutMs,
                                     const std::string& localInterface) {
    std::unique_ptr<DeviceLink> link = params.type == LinkSettings::kCom
                                       ? std::make_unique<DeviceLink>(params.comPort)
                                       : std::make_unique<DeviceLink>(params.tcpAddress, params.tcpPort);
    link->timeout = static_cast<std::int32_t>(timeoutMs ? *timeoutMs : ScanReplyWaitMs(*link));
    link->localInterface = localInterface;
    return link;
}

ScanEnd ScanAddresses(DeviceLink& link, int first, int last, const std::function<bool()>& stop,
                      const std::function<void(int)>& progress, const std::function<void(const ScanFound&)>& found,
                      int& at) {
    for (int address = first; address <= last; ++address) {
        at = address;
        if (stop && stop()) return ScanEnd::kInterrupted;
        if (progress) progress(address);
        // A gateway that dropped the connection is dialled again.
        if (!link.IsOpen() && !link.Open()) return ScanEnd::kLinkLost;
        ModbusClient client(&link, static_cast<std::uint8_t>(address), nullptr);
        ScanFound f;
        f.address = static_cast<std::uint8_t>(address);
        // A second read tells a controller from a stray reply or line noise
        // that happened to pass the checks.
        if (!client.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, f.state.data()) ||
            !client.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, f.state.data()))
            continue;
        // Only a controller that answered is asked for its serial number.
        f.setupRead = client.ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, f.setup.data());
        found(f);
    }
    return ScanEnd::kDone;
}

}  // namespace device
