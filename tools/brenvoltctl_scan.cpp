#include "tools/brenvoltctl_scan.h"

#include <array>
#include <memory>
#include <ostream>

#include "link/comtcp.h"
#include "link/serial_log.h"
#include "modbus/client.h"
#include "modbus/frames.h"
#include "modbus/device_constants.h"
#include "monitor/state_model.h"
#include "tools/brenvoltctl_format.h"

namespace tools {

namespace {

struct Found {
    std::uint8_t address;
    std::array<std::uint16_t, modbus::kStateRegCount> state;
    std::array<std::uint16_t, modbus::kSetupRegCount> setup;
    bool setupRead;
};

void Print(const CtlContext& ctx, const Found& f) {
    const std::uint32_t serial = std::uint32_t{f.setup[modbus::SerNumHi]} << 16 | f.setup[modbus::SerNumLo];
    JsonObject json;
    json.Number("address", f.address);
    if (f.setupRead) json.Number("serial", serial); else json.Null("serial");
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

int RunScanCommand(CtlContext& ctx) {
    const SerialPort& params = ctx.link.params;
    std::unique_ptr<COMTCP> link = params.type == SerialPort::kCom
                                       ? std::make_unique<COMTCP>(params.comPort)
                                       : std::make_unique<COMTCP>(params.tcpAddress, params.tcpPort);
    link->timeout = static_cast<std::int32_t>(ctx.options.timeoutMs ? *ctx.options.timeoutMs : kScanTimeoutMs);
    link->localInterface = ctx.link.localInterface;
    std::unique_ptr<SERIAL_LOG> log;
    if (!ctx.link.logName.empty()) {
        log = std::make_unique<SERIAL_LOG>(ctx.link.logDir + ctx.link.logName);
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
    for (int address = first; address <= last; ++address) {
        if (ctx.Interrupted()) {
            endBar();
            err << "brenvoltctl: interrupted\n" << std::flush;
            return kExitInterrupted;
        }
        if (bar) err << '\r' << ProgressBar(address - first, total) << std::flush;
        // A gateway that dropped the connection is dialled again.
        if (!link->IsOpen() && !link->Open()) {
            endBar();
            return ctx.Fail("lost " + params.Describe() + " at address " + std::to_string(address));
        }
        ModbusClient client(link.get(), static_cast<std::uint8_t>(address), nullptr);
        Found f{static_cast<std::uint8_t>(address), {}, {}, false};
        if (!client.ReadRegisters(modbus::kReadInputRegisters, 0, modbus::kStateRegCount, f.state.data())) continue;
        // Only a controller that answered is asked for its serial number.
        f.setupRead = client.ReadRegisters(modbus::kReadHoldingRegisters, 0, modbus::kSetupRegCount, f.setup.data());
        ++found;
        if (bar) err << '\r' << std::string(DisplayWidth(ProgressBar(address - first, total)), ' ') << '\r';
        Print(ctx, f);
    }
    if (bar) err << '\r' << ProgressBar(total, total) << '\n';
    err << "Найдено контроллеров: " << found << '\n' << std::flush;
    if (found == 0)
        return ctx.Fail("no controller answered at addresses " + std::to_string(first) + " to " + std::to_string(last));
    return kExitOk;
}

}  // namespace tools
