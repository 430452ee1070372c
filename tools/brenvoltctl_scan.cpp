#include "tools/brenvoltctl_scan.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "transport/traffic_log.h"
#include "device/modbus_client.h"
#include "protocol/modbus_frames.h"
#include "protocol/device_constants.h"
#include "device/state_model.h"
#include "tools/brenvoltctl_format.h"

namespace tools {

namespace {

// The line speed of every controller; a gateway's serial side runs at it too.
constexpr std::uint32_t kControllerBaud = 19200;

void Print(const CtlContext& ctx, const ScanFound& f) {
    JsonObject json;
    json.Number("address", f.address);
    if (f.setupRead) json.Number("serial", f.Serial()); else json.Null("serial");
    json.Text("version", monitor::VersionText(f.state[modbus::SoftVersion]))
        .Text("checksum", monitor::ChecksumText(f.state[modbus::SoftCS]));
    const std::string text = "Адрес " + std::to_string(f.address) + "  " +
                             (f.setupRead ? monitor::SerNumText(f.setup[modbus::SerNumLo], f.setup[modbus::SerNumHi])
                                          : std::string(monitor::kSerNumEmpty) + " ?") +
                             "  Версия ПО: " + monitor::VersionText(f.state[modbus::SoftVersion]) +
                             "  CS ПО: " + monitor::ChecksumText(f.state[modbus::SoftCS]) + "\n";
    ctx.PrintResult(json, text);
}

}  // namespace

std::uint32_t ScanReplyWaitMs(std::uint32_t baud) {
    // A small controller answers a read from its registers within a few
    // milliseconds; this leaves room for a slower one.
    constexpr std::uint32_t kTurnaroundMs = 20;
    constexpr std::uint32_t kBytes = modbus::kReadRequestLength + modbus::ReadReplyLength(modbus::kStateRegCount);
    if (baud == 0) baud = 1;
    const std::uint64_t wireMs = (std::uint64_t{kBytes} * 10 * 1000 + baud - 1) / baud;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((wireMs + kTurnaroundMs) * 3 / 2, 60000));
}

std::unique_ptr<DeviceLink> MakeScanLink(const LinkSettings& params, std::optional<std::uint32_t> timeoutMs,
                                     const std::string& localInterface) {
    std::unique_ptr<DeviceLink> link = params.type == LinkSettings::kCom
                                       ? std::make_unique<DeviceLink>(params.comPort)
                                       : std::make_unique<DeviceLink>(params.tcpAddress, params.tcpPort);
    const std::uint32_t baud = link->com ? ComSpeeds[link->com->speedIndex] : kControllerBaud;
    link->timeout = static_cast<std::int32_t>(timeoutMs ? *timeoutMs : ScanReplyWaitMs(baud));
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
        if (!client.ReadRegisters(modbus::kReadInputRegisters, 0, modbus::kStateRegCount, f.state.data()) ||
            !client.ReadRegisters(modbus::kReadInputRegisters, 0, modbus::kStateRegCount, f.state.data()))
            continue;
        // Only a controller that answered is asked for its serial number.
        f.setupRead = client.ReadRegisters(modbus::kReadHoldingRegisters, 0, modbus::kSetupRegCount, f.setup.data());
        found(f);
    }
    return ScanEnd::kDone;
}

int RunScanCommand(CtlContext& ctx) {
    const LinkSettings& params = ctx.link.params;
    std::unique_ptr<DeviceLink> link = MakeScanLink(params, ctx.options.timeoutMs, ctx.link.localInterface);
    std::unique_ptr<TrafficLog> log;
    if (!ctx.link.logName.empty()) {
        log = std::make_unique<TrafficLog>(ctx.link.logDir + ctx.link.logName);
        log->Open();
        link->log = log.get();
    }
    if (!link->Open()) return ctx.Fail("cannot open " + params.Describe());

    const int first = ctx.options.scanFrom;
    const int last = ctx.options.scanTo;
    const int total = last - first + 1;
    std::ostream& err = ctx.console.err;
    const bool bar = ctx.console.progressInPlace;
    const auto endBar = [&] {
        if (bar) err << '\n' << std::flush;
    };
    int found = 0;
    int at = first;
    const ScanEnd end = ScanAddresses(
        *link, first, last, [&] { return ctx.Interrupted(); },
        [&](int address) {
            if (bar) err << '\r' << ProgressBar(address - first, total) << std::flush;
        },
        [&](const ScanFound& f) {
            ++found;
            if (bar) err << '\r' << std::string(DisplayWidth(ProgressBar(f.address - first, total)), ' ') << '\r';
            Print(ctx, f);
        },
        at);
    if (end == ScanEnd::kInterrupted) {
        endBar();
        err << "brenvoltctl: interrupted\n" << std::flush;
        return kExitInterrupted;
    }
    if (end == ScanEnd::kLinkLost) {
        endBar();
        return ctx.Fail("lost " + params.Describe() + " at address " + std::to_string(at));
    }
    if (bar) err << '\r' << ProgressBar(total, total) << '\n';
    err << "Найдено контроллеров: " << found << '\n' << std::flush;
    if (found == 0)
        return ctx.Fail("no controller answered at addresses " + std::to_string(first) + " to " + std::to_string(last));
    return kExitOk;
}

}  // namespace tools
