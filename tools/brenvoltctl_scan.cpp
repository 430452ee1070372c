/*
 * Opens a link of its own for the scan from the run's link settings, with a traffic log when a log
 * name is set, and walks the addresses from --from to --to through device::ScanAddresses. While it
 * runs, a progress bar is redrawn in place on standard error if that is a terminal. Each
 * controller that answers is printed through ctx.PrintResult, as a JSON object or a text line. The
 * outcome picks the exit status: interrupted, link lost (naming the address reached), nothing
 * found, or success.
 */
#include "tools/brenvoltctl_scan.h"

#include <memory>
#include <ostream>

#include "device/bus_scan.h"
#include "transport/traffic_log.h"
#include "protocol/device_constants.h"
#include "device/state_model.h"
#include "tools/brenvoltctl_format.h"

namespace tools {

namespace {

// When the setup block was not read, the serial is JSON null and the text shows the empty serial
// followed by "?".
void Print(const CtlContext& ctx, const device::ScanFound& f) {
    device::JsonObject json;
    json.Number("address", f.address);
    if (f.setupRead) json.Number("serial", f.Serial()); else json.Null("serial");
    json.Text("version", device::VersionText(f.state[protocol::SoftVersion]))
        .Text("checksum", device::ChecksumText(f.state[protocol::SoftCS]));
    const std::string text = "Адрес " + std::to_string(f.address) + "  " +
                             (f.setupRead ? device::SerNumText(f.setup[protocol::SerNumLo], f.setup[protocol::SerNumHi])
                                          : std::string(device::kSerNumEmpty) + " ?") +
                             "  Версия ПО: " + device::VersionText(f.state[protocol::SoftVersion]) +
                             "  CS ПО: " + device::ChecksumText(f.state[protocol::SoftCS]) + "\n";
    ctx.PrintResult(json, text);
}

}  // namespace

int RunScanCommand(CtlContext& ctx) {
    const transport::LinkSettings& params = ctx.link.params;
    std::unique_ptr<transport::DeviceLink> link = device::MakeScanLink(params, ctx.options.timeoutMs, ctx.link.localInterface);
    std::unique_ptr<transport::TrafficLog> log;
    if (!ctx.link.logName.empty()) {
        // logDir is either empty or ends in '/', so plain concatenation gives the log file's path.
        log = std::make_unique<transport::TrafficLog>(ctx.link.logDir + ctx.link.logName);
        log->Open();
        link->log = log.get();
    }
    if (!link->Open()) return ctx.Fail("cannot open " + params.Describe());

    const int first = ctx.options.scanFrom;
    const int last = ctx.options.scanTo;
    // The bar's fraction is (address - first) / total; for example, --from 1 --to 10 gives total
    // 10, so address 6 draws 5 of 10.
    const int total = last - first + 1;
    std::ostream& err = ctx.console.err;
    const bool bar = ctx.console.progressInPlace;
    const auto endBar = [&] {
        if (bar) err << '\n' << std::flush;
    };
    int found = 0;
    int at = first;
    const device::ScanEnd end = device::ScanAddresses(
        *link, first, last, [&] { return ctx.Interrupted(); },
        [&](int address) {
            if (bar) err << '\r' << ProgressBar(address - first, total) << std::flush;
        },
        [&](const device::ScanFound& f) {
            ++found;
            // Blanks the bar with as many spaces as it is wide on screen and returns the cursor,
            // so the found line starts clean; the next progress callback draws the bar again below
            // it.
            if (bar) err << '\r' << std::string(DisplayWidth(ProgressBar(f.address - first, total)), ' ') << '\r';
            Print(ctx, f);
        },
        at);
    if (end == device::ScanEnd::kInterrupted) {
        // Ends the bar's line so the message does not run onto it.
        endBar();
        err << "brenvoltctl: interrupted\n" << std::flush;
        return kExitInterrupted;
    }
    if (end == device::ScanEnd::kLinkLost) {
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
