// brenvoltctl flash --addresses/--all: the worker thread that holds the line
// (a scan first for --all, then the updater's line sequence), the main loop
// that shows its progress, and the summary table and JSON.
#include "tools/brenvoltctl_line_flash.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

#include "device/bus_scan.h"
#include "protocol/boot_frames.h"
#include "protocol/register_map.h"
#include "tools/brenvoltctl_updater.h"

namespace tools {

namespace {

// Declared ahead because the thread calls the session while the session owns the thread.
class LineFlashSession;

// Holds the link from start to end: nothing else speaks on the line while a
// controller is in its boot loader. Reports go to the session through
// synchronised calls, as the updater thread's go to its window.
class LineFlashThread final : public transport::LinkThread {
public:
    // The thread keeps references to the session, the options and the plan. In RunLineFlash the
    // plan is declared before the session, and the session's destructor stops the thread, so all
    // three outlive it.
    LineFlashThread(LineFlashSession& session, const CtlContext& ctx, const firmware::UpdatePlan& plan,
                    platform::ISyncDispatcher* dispatcher)
        : transport::LinkThread(ctx.link.params, "Fenk.log", transport::DeviceLink::ReplyCheck::None, dispatcher),
          session_(session),
          options_(ctx.options),
          plan_(plan) {}
    // Terminating and waiting here keeps the worker from running on past the references it holds.
    ~LineFlashThread() override { TerminateAndWait(); }

    // Set from the main thread on Ctrl-C: the sequence stops after the block
    // under way, and nothing more is started.
    std::atomic<bool> cancel{false};

protected:
    void Work() override;
    void ShowStatus(transport::LinkStatus status) override;
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override;
    void ShowDebugText(const std::string& text) override;

private:
    // --all: the addresses a scan finds; false, with `failure`, when it
    // finds none, is interrupted or loses the link.
    bool Scan(std::vector<std::uint8_t>& addresses, std::string& failure);
    void Run();

    LineFlashSession& session_;
    const CtlOptions& options_;
    const firmware::UpdatePlan& plan_;
    // Makes Work call Run once only, however often the link is opened.
    bool ran_ = false;
};

// The main loop's side. Every method but Start runs on the main thread
// inside a synchronised call, while the worker waits.
class LineFlashSession final : public CtlSession {
public:
    explicit LineFlashSession(CtlContext& context) : CtlSession(context), progress_(context.console) {}
    ~LineFlashSession() override { StopThread(); }

    // The session's queue is the dispatcher, so every Synchronize from the worker runs inside the
    // main loop. Configure comes before the thread starts. A status of 0 means the link is up and
    // RunLineFlash goes on.
    int Start(const firmware::UpdatePlan& plan) {
        thread_ = std::make_unique<LineFlashThread>(*this, ctx_, plan, &queue_);
        Configure(*thread_);
        if (!thread_->Start()) return ctx_.Fail("cannot start the worker thread");
        return WaitForLink();
    }
    // Does nothing once the thread is gone. Both the destructor and RunLineFlash call it, and
    // RunLineFlash calls it before reading the report.
    void StopThread() override {
        if (!thread_) return;
        WaitForStop(*thread_);
        thread_.reset();
    }
    void Cancel() {
        // The release store pairs with the acquire load in the scan's stop test. UpdateLine sees
        // the same flag through hooks.each.cancel.
        if (thread_) thread_->cancel.store(true, std::memory_order_release);
    }

    void Status(transport::LinkStatus status) { RecordStatus(status); }
    void Note(transport::LinkStatus status, const std::string& note) { RecordNote(status, note); }
    void Text(const std::string& text) { RecordText(text); }

    void ScanStarts(int first, int last) {
        ctx_.console.err << "Scanning addresses " << first << " to " << last << " ...\n" << std::flush;
    }
    void ScanFound(std::uint8_t address) {
        ctx_.console.err << "  found controller " << int{address} << '\n' << std::flush;
    }
    void ControllerStarts(std::size_t index, std::size_t count, std::uint8_t address) {
        ctx_.console.err << "Controller " << int{address} << " (" << index + 1 << " of " << count << ")\n"
                        << std::flush;
    }
    // kWriting starts a bar over the image's byte count. kVerifying and kDone both end it, and
    // EndProgress's guard makes a second end harmless.
    void Stage(updater::UpdateStage stage, const updater::ControllerUpdateResult& r) {
        std::ostream& err = ctx_.console.err;
        switch (stage) {
            case updater::UpdateStage::kRestarting:
                err << "  S/N " << (r.serial != 0 ? std::to_string(r.serial) : "?") << ", version "
                    << (r.versionBefore ? protocol::VersionText(*r.versionBefore) : "?")
                    << ": restarting it into its boot loader\n";
                break;
            case updater::UpdateStage::kWriting:
                progress_.Start("  writing " + std::to_string(wireBytes) + " bytes",
                                static_cast<int>(wireBytes));
                writing_ = true;
                break;
            case updater::UpdateStage::kVerifying: EndProgress(); break;
            case updater::UpdateStage::kStarting: err << "  checked; starting its application\n"; break;
            case updater::UpdateStage::kDone: EndProgress(); break;
            default: break;
        }
        err.flush();
    }
    void Progress(int percent) {
        // Turns the updater's percentage into bytes in 64 bits. Example: 40% of 4096 bytes shows
        // 1638. Calls outside the writing stage are ignored.
        if (writing_) progress_.Show(static_cast<int>(static_cast<std::uint64_t>(percent) * wireBytes / 100));
    }
    void ControllerDone(const updater::ControllerUpdateResult& r) {
        ctx_.console.err << "  " << updater::OutcomeName(r.outcome) << ": " << r.text << '\n' << std::flush;
    }
    void Finished(updater::LineUpdateReport r, std::string scanFailure) {
        report = std::move(r);
        failure = std::move(scanFailure);
        // The flag is set last, because the main loop's wait ends as soon as it reads it.
        finished = true;
    }

    // Set by RunLineFlash before Start; the bar's total and the progress scale use it.
    std::size_t wireBytes = 0;
    bool finished = false;
    updater::LineUpdateReport report;
    std::string failure;  // the scan found nothing to update

private:
    // Guarded by writing_, so the -1 reaches the display once per writing stage.
    void EndProgress() {
        if (!writing_) return;
        writing_ = false;
        progress_.Show(-1);
    }

    ProgressDisplay progress_;
    bool writing_ = false;
    std::unique_ptr<LineFlashThread> thread_;
};

void LineFlashThread::ShowStatus(transport::LinkStatus status) { session_.Status(status); }
void LineFlashThread::ShowStatusNote(transport::LinkStatus status, const std::string& note) { session_.Note(status, note); }
void LineFlashThread::ShowDebugText(const std::string& text) { session_.Text(text); }

// Work may be called again if the link is opened again. Run happens only on the first call, and
// every call then waits in one-second pauses until the thread is terminated.
void LineFlashThread::Work() {
    if (!ran_) {
        ran_ = true;
        Run();
    }
    // The link stays held until the session ends the thread: a link opened
    // again must not start the run again.
    while (!Terminated()) Pause(1000);
}

// The update's timeout is swapped for a scan wait (--timeout, else ScanReplyWaitMs) and restored
// before any return. The scan stops on termination or cancel. Every address found is added to the
// list and reported at once.
bool LineFlashThread::Scan(std::vector<std::uint8_t>& addresses, std::string& failure) {
    const int first = options_.scanFrom;
    const int last = options_.scanTo;
    Synchronize([&] { session_.ScanStarts(first, last); });
    // A silent address costs the scan's own short wait, not the update's.
    const std::int32_t updateTimeout = link_->timeout;
    link_->timeout = static_cast<std::int32_t>(options_.timeoutMs ? *options_.timeoutMs : device::ScanReplyWaitMs(*link_));
    int at = first;
    const device::ScanEnd end = device::ScanAddresses(
        *link_, first, last, [this] { return Terminated() || cancel.load(std::memory_order_acquire); }, nullptr,
        [&](const device::ScanFound& f) {
            addresses.push_back(f.address);
            Synchronize([&] { session_.ScanFound(f.address); });
        },
        at);
    link_->timeout = updateTimeout;
    // Each failure sets a message for Finished. In those cases Run skips the update and reports an
    // empty result.
    if (end == device::ScanEnd::kInterrupted) {
        failure = "interrupted during the scan; nothing was written";
        return false;
    }
    if (end == device::ScanEnd::kLinkLost) {
        failure = "lost " + connParams.Describe() + " at address " + std::to_string(at) + " during the scan";
        return false;
    }
    if (addresses.empty()) {
        failure = "no controller answered at addresses " + std::to_string(first) + " to " + std::to_string(last);
        return false;
    }
    return true;
}

// With --addresses the list is used as given; with --all the update runs only after a successful
// scan. Each hook wraps its report in Synchronize, so the session's methods run on the main thread
// while the worker waits. This keeps the locals captured by reference valid.
void LineFlashThread::Run() {
    std::vector<std::uint8_t> addresses = options_.addresses;
    std::string failure;
    updater::LineUpdateReport report;
    if (!options_.all || Scan(addresses, failure)) {
        updater::UpdateOptions update;
        update.force = options_.force;
        updater::LineUpdateHooks hooks;
        // Captured once, so every "N of M" line shows the same total.
        const std::size_t count = addresses.size();
        hooks.controllerStarts = [&](std::size_t index, std::uint8_t address) {
            Synchronize([&] { session_.ControllerStarts(index, count, address); });
        };
        hooks.controllerDone = [&](std::size_t, const updater::ControllerUpdateResult& r) {
            Synchronize([&] { session_.ControllerDone(r); });
        };
        hooks.each.stage = [&](updater::UpdateStage stage, const updater::ControllerUpdateResult& r) {
            Synchronize([&] { session_.Stage(stage, r); });
        };
        hooks.each.progress = [&](int percent) { Synchronize([&] { session_.Progress(percent); }); };
        hooks.each.cancel = &cancel;
        report = updater::UpdateLine(*link_, plan_, addresses, update, hooks);
    }
    // Called on every path, scan failure included, so the main loop's wait for finished always
    // ends.
    Synchronize([&] { session_.Finished(std::move(report), std::move(failure)); });
}

// A version that was not read prints as "-".
std::string VersionCell(const std::optional<std::uint16_t>& version) {
    return version ? protocol::VersionText(*version) : "-";
}

// A serial of 0 and any version not read become null.
device::JsonObject ControllerJson(const updater::ControllerUpdateResult& r) {
    device::JsonObject json;
    json.Number("address", r.address);
    if (r.serial != 0) json.Number("serial", r.serial); else json.Null("serial");
    if (r.versionBefore) json.Text("before", VersionCell(r.versionBefore)); else json.Null("before");
    if (r.versionAfter) json.Text("after", VersionCell(r.versionAfter)); else json.Null("after");
    return json.Text("result", updater::OutcomeName(r.outcome))
        .Flag("in_boot_loader", r.inBootLoader)
        .Text("text", r.text);
}

// How long the whole run may take: a safety net only, as every exchange
// and wait inside is bounded. Per controller: its reads, pings and restart,
// the waits for its boot loader and its application, every block.
std::uint32_t RunLimit(const CtlContext& ctx, const firmware::UpdatePlan& plan, std::size_t controllers) {
    // The exchange timeout is clamped to 50..5000 ms. blocks rounds the image size up to whole
    // kMaxBlock blocks.
    const std::uint64_t exchange = std::clamp<std::uint32_t>(ctx.link.params.timeout, 50, 5000);
    const std::uint64_t blocks = (plan.wire.size() + protocol::kMaxBlock - 1) / protocol::kMaxBlock;
    const updater::UpdateOptions defaults;
    const std::uint64_t each = blocks * (exchange + 250) + defaults.bootLoaderWaitMs + defaults.applicationWaitMs +
                               30 * exchange + 2000;
    std::uint64_t scan = 0;
    if (ctx.options.all) {
        // Without --timeout the scan is budgeted at 1000 ms per reply. Example: --all over 1..10
        // adds 10 * 3 * 1050 = 31500 ms.
        const std::uint64_t wait = ctx.options.timeoutMs ? *ctx.options.timeoutMs : 1000;
        scan = std::uint64_t(ctx.options.scanTo - ctx.options.scanFrom + 1) * 3 * (wait + 50);
    }
    // The scan, each controller and 5 s more, capped so that the sum fits in 32 bits.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(scan + each * controllers + 5000, 0xFFFFFFF0u));
}

}  // namespace

// A header row and one row per controller. Column widths are counted in code points, and each cell
// is escaped as it is printed. A stop reason follows the table.
std::string LineReportTable(const updater::LineUpdateReport& report) {
    std::vector<std::vector<std::string>> rows{{"Address", "Serial", "Before", "After", "Result", ""}};
    for (const updater::ControllerUpdateResult& r : report.controllers)
        rows.push_back({std::to_string(r.address), r.serial != 0 ? std::to_string(r.serial) : "-",
                        VersionCell(r.versionBefore), VersionCell(r.versionAfter), updater::OutcomeName(r.outcome),
                        r.text});
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += TerminalSafe(row[c]);
            // Two spaces pad every column but the last.
            if (c + 1 < row.size()) line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + '\n';
    }
    if (!report.stopReason.empty()) text += "Stopped: " + report.stopReason + "\n";
    return text;
}

int RunLineFlash(CtlContext& ctx) {
    // The plan is built and checked before any link is opened, so a bad image fails without
    // touching the line.
    const firmware::UpdatePlan plan = PlanFlash(ctx);
    if (!plan.Ok()) return ctx.Fail(plan.error);

    LineFlashSession session(ctx);
    session.wireBytes = plan.wire.size();
    if (const int r = session.Start(plan)) return r;
    // --all: as many as the scan may find.
    const std::size_t controllers = ctx.options.all ? std::size_t(ctx.options.scanTo - ctx.options.scanFrom + 1)
                                                    : ctx.options.addresses.size();
    CtlSession::End end = session.Until([&] { return session.finished; }, RunLimit(ctx, plan, controllers));
    bool interrupted = false;
    // On Ctrl-C the worker is told to cancel and gets one more round to finish the block under
    // way. If even that does not end, the exit warns that a controller may be left in its boot
    // loader.
    if (end == CtlSession::End::kInterrupted) {
        interrupted = true;
        session.Cancel();
        ctx.console.err << "\nbrenvoltctl: interrupted; stopping after the block being written\n" << std::flush;
        // The block or the exchange under way gets its time to end whole.
        end = session.Until([&] { return session.finished; }, session.RoundLimit(), false);
        if (end != CtlSession::End::kDone)
            return session.Interrupted("the controller being updated may be left in its boot loader");
    }
    // The run limit passed without Finished: the update is reported as timed out.
    if (end != CtlSession::End::kDone) return session.FailWithTexts("the update of the line did not end in time");
    // The thread is stopped before its report and failure are read.
    session.StopThread();
    // A scan failure after Ctrl-C exits as interrupted without another message, since the
    // interrupt was already printed.
    if (!session.failure.empty()) return interrupted ? kExitInterrupted : ctx.Fail(session.failure);

    const updater::LineUpdateReport& report = session.report;
    // ok holds only when every controller ends on the package's version. In the JSON, "ok" is also
    // false after an interrupt.
    const bool ok = report.AllOnPackageVersion();
    if (ctx.options.json) {
        device::JsonArray list;
        for (const updater::ControllerUpdateResult& r : report.controllers) list.Push(ControllerJson(r));
        device::JsonObject json;
        json.Text("command", ctx.options.commandName)
            .Flag("ok", ok && !interrupted)
            .Text("file", plan.path)
            .Text("version", protocol::VersionText(plan.ImageInfo().ver))
            .Array("controllers", list);
        if (report.stopReason.empty()) json.Null("stop_reason"); else json.Text("stop_reason", report.stopReason);
        ctx.console.out << json.Str() << '\n';
    } else {
        ctx.console.out << LineReportTable(report);
    }
    ctx.console.out.flush();
    // An interrupt decides the exit status even when every controller ended on the new version.
    if (interrupted) return kExitInterrupted;
    return ok ? kExitOk : kExitFailure;
}

}  // namespace tools
