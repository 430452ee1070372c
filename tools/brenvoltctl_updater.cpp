/*
 * Runs brenvoltctl's boot-loader commands on an UpdaterSession, which owns the updater worker
 * thread and records the thread's reports as counters, texts and flags through the IUpdaterView
 * callbacks. Each command follows the same order. Connect starts the thread and waits for the
 * link, and for the boot loader it also waits for a ping answer. A request then goes to Thread(),
 * and the main loop waits in Until for a counter to grow past the value it held before the
 * request. StopThread runs before the final result is printed, and the destructor stops the thread
 * on every early return. Flash first builds an update plan and asks its questions, then streams
 * the image with progress and ends by reading the application checksum.
 */
#include "tools/brenvoltctl_updater.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <vector>

#include "platform/console.h"
#include "tools/brenvoltctl_format.h"
#include "tools/brenvoltctl_line_flash.h"
#include "firmware/update_plan.h"

namespace tools {

namespace {

// This is the per-block allowance of the flash time limit: the link timeout kept within 50..5000,
// so a timeout of 20 counts as 50 and one of 10000 counts as 5000.
std::uint32_t ExchangeLimit(const CtlContext& ctx) {
    return std::clamp<std::uint32_t>(ctx.link.params.timeout, 50, 5000);
}

// The cast keeps the bit pattern, so a negative sum such as -1 is shown as its 32-bit unsigned
// value rather than with a minus sign.
std::string Hex32(std::int32_t value) { return "0x" + protocol::Hex8Text(static_cast<std::uint32_t>(value)); }

// Without a restart address option, the command goes to the link's own slave address.
// Connect(false) does not wait for a boot loader ping, because the controller may still be running
// its application.
int RunRestart(CtlContext& ctx) {
    const std::uint8_t address = ctx.options.restartAdr.value_or(ctx.link.slave);
    UpdaterSession session(ctx);
    if (const int r = session.Connect(false)) return r;
    session.Thread().RequestRestart(address);
    // The request is served after the cycle's ping, in what is left of it.
    const CtlSession::End end = session.Until([&] { return session.restartCount > 0; }, session.RoundLimit() * 2);
    if (end == CtlSession::End::kInterrupted)
        return session.Interrupted("the restart command may or may not have been sent");
    if (end != CtlSession::End::kDone)
        return session.FailWithTexts("the restart command was not sent in time");
    // restartOk holds the flag of the last ShowRestartResult; false means the request went out but
    // no acknowledgement came back.
    if (!session.restartOk)
        return session.FailWithTexts(
            "no controller acknowledged the restart command at address " + std::to_string(address) +
            (address == 0 ? " (a broadcast is never answered, though it may have restarted every controller on "
                            "the line)"
                          : ""));
    session.StopThread();
    ctx.PrintResult(device::JsonObject().Number("address", address),
                    "restart: the controller at address " + std::to_string(address) +
                        " acknowledged; its boot loader comes up\n");
    return kExitOk;
}

// The thread is stopped before the record is read, so the thread no longer writes to `info` while
// it is printed.
int RunBootInfo(CtlContext& ctx) {
    UpdaterSession session(ctx);
    if (const int r = session.Connect(true)) return r;
    if (const int r = session.WaitInfo()) return r;
    session.StopThread();
    // A record without a valid magic describes no installed application. This still counts as
    // success, since the boot loader itself answered.
    if (!protocol::HasValidMagic(session.info)) {
        ctx.PrintResult(device::JsonObject().Flag("boot_loader", true).Flag("valid", false),
                        "The boot loader answers; it holds no valid firmware record (no application).\n");
        return kExitOk;
    }
    ctx.PrintResult(device::JsonObject().Flag("boot_loader", true).Flag("valid", true).Members(
                        device::DeviceInfoJson(session.info)),
                    AlignedRows(DeviceInfoRows(session.info)));
    return kExitOk;
}

// Asks for the application checksum; kExitOk only when it is 0.
int CheckAppSum(CtlContext& ctx, UpdaterSession& session, const device::JsonObject& before) {
    // The wait counts results rather than reading resultOk, so an earlier result cannot pass for
    // this one. kDone only means that a result arrived; resultOk then says whether the request
    // succeeded.
    session.Thread().RequestSum();
    const CtlSession::End end = session.WaitResult(session.RoundLimit() * 2);
    if (end == CtlSession::End::kInterrupted) return session.Interrupted();
    if (end != CtlSession::End::kDone) return session.FailWithTexts("the application checksum was not read in time");
    if (!session.resultOk) return session.FailWithTexts(session.result);
    session.StopThread();
    // An intact image's 32-bit words add up to 0, so any other sum is a failure and is reported in
    // hex.
    if (session.appSum != 0)
        return ctx.Fail(session.result, {"the installed application is not intact (checksum " +
                                         Hex32(session.appSum) + ")"});
    // `before` is copied, so the caller's fields (flash's file and image) come first in the JSON,
    // followed by the checksum and the result text.
    ctx.PrintResult(device::JsonObject(before).Text("app_sum", Hex32(session.appSum)).Text("text", session.result),
                    session.result + "\n");
    return kExitOk;
}

int RunAppSum(CtlContext& ctx) {
    UpdaterSession session(ctx);
    if (const int r = session.Connect(true)) return r;
    return CheckAppSum(ctx, session, device::JsonObject());
}

// An interrupt after the start request is reported as leaving the start uncertain, since the
// request may already have gone out.
int RunStartApp(CtlContext& ctx) {
    UpdaterSession session(ctx);
    if (const int r = session.Connect(true)) return r;
    session.Thread().RequestStart();
    const CtlSession::End end = session.WaitResult(session.RoundLimit() * 2);
    if (end == CtlSession::End::kInterrupted) return session.Interrupted("the application may have been started");
    if (end != CtlSession::End::kDone) return session.FailWithTexts("the application was not started in time");
    if (!session.resultOk) return session.FailWithTexts(session.result);
    session.StopThread();
    ctx.PrintResult(device::JsonObject().Text("text", session.result), session.result + "\n");
    return kExitOk;
}

// The block after the `written` bytes the boot loader confirmed: its reply
// was lost or refused, and the update ends there, since the controller may
// refuse to program a block twice.
std::string FailedBlockText(std::uint32_t written, std::size_t total) {
    // Worked example with a block size of 128: written 256 and total 1000 give block 3 of 8, at
    // ApplicationAddress + 256. The block count rounds up, so a partial last block counts as a
    // block.
    const std::uint32_t block = updater::UpdaterThread::kBlockSize;
    const std::uint32_t address = protocol::ApplicationAddress + written;
    return "(block " + std::to_string(written / block + 1) + " of " + std::to_string((total + block - 1) / block) +
           " at 0x" + protocol::Hex8Text(address) + " (" + std::to_string(address) +
           ") was not confirmed; the update stops there, as the controller may refuse to program a block twice: "
           "run flash again)";
}

enum class Answer { kYes, kNo, kInterrupted };

// Trailing spaces and a carriage return are dropped, and only ASCII letters are lowered, which is
// why the Cyrillic answers are listed in both cases. Anything else, an empty line included, counts
// as no.
bool IsYes(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    for (char& c : line)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return line == "y" || line == "yes" || line == "д" || line == "да" || line == "Д" || line == "Да";
}

// One question on the terminal. The thread's reports are served while the
// user thinks, as a window's modal dialog does.
Answer Ask(CtlContext& ctx, UpdaterSession& session, const firmware::UpdateQuestion& question) {
    ctx.console.err << firmware::kUpdateQuestionCaption << ": " << question.text << " [y/N] ";
    ctx.console.err.flush();
    std::string line;
    for (;;) {
        if (ctx.Interrupted()) return Answer::kInterrupted;
        int error = 0;
        // A zero wait only polls the input. When nothing is ready, the session runs one interrupt
        // slice, so the thread's reports keep being handled and Ctrl-C is checked every slice.
        if (platform::WaitForInput(ctx.console.inFd, nullptr, 0, error) == platform::InputWait::Ready) {
            char c;
            // End of input or a failed read ends the question with what was typed so far. The
            // stored line is capped at 64 characters.
            if (platform::ReadInput(ctx.console.inFd, &c, 1, error) != 1 || c == '\n') break;
            if (line.size() < 64) line += c;
            continue;
        }
        session.Until([] { return false; }, CtlSession::kInterruptSliceMs);
    }
    return IsYes(line) ? Answer::kYes : Answer::kNo;
}

int RunFlash(CtlContext& ctx) {
    // The plan is made before connecting, so a file that can never be written fails without
    // touching the line.
    const firmware::UpdatePlan plan = PlanFlash(ctx);
    if (!plan.Ok()) return ctx.Fail(plan.error);
    const std::string& path = plan.path;

    UpdaterSession session(ctx);
    if (const int r = session.Connect(true)) return r;
    if (const int r = session.WaitInfo()) return r;

    // Each question is handled in turn. With --yes it is printed and the update goes on; without a
    // terminal the command fails. Otherwise the first no or interrupt ends the command with
    // nothing written.
    for (const firmware::UpdateQuestion& q : plan.Questions(session.info, true)) {
        if (ctx.options.yes) {
            ctx.console.err << firmware::kUpdateQuestionCaption << ": " << q.text << "\n(--yes: going ahead)\n";
            continue;
        }
        if (!ctx.console.interactive)
            return session.FailWithTexts(q.text + "\n(not asked without a terminal; --yes writes it anyway)");
        const Answer answer = Ask(ctx, session, q);
        if (answer == Answer::kInterrupted) {
            ctx.console.err << '\n';
            return session.Interrupted();
        }
        if (answer == Answer::kNo) return session.FailWithTexts("not confirmed; nothing was written");
    }

    ProgressDisplay progress(ctx.console);
    bool started = false;
    std::uint32_t written = 0;  // bytes the boot loader has confirmed
    // The first progress start marks that writing began; only after that can `written` describe an
    // update that stopped short.
    session.onStartProgress = [&](const std::string& text, int maximum) {
        started = true;
        progress.Start(text, maximum);
    };
    session.onProgress = [&](int position) {
        // A negative position closes the progress display and leaves `written` at the last
        // confirmed count.
        if (position >= 0) written = static_cast<std::uint32_t>(position);
        progress.Show(position);
    };
    const std::vector<std::uint8_t>& wire = plan.wire;
    // The count is taken before the update is queued, so only a result that arrives after this
    // point ends the wait below.
    const std::size_t seen = session.resultCount;
    if (!session.Thread().QueueUpdate(wire.data(), static_cast<std::uint32_t>(wire.size())))
        return session.FailWithTexts(plan.NotStartedMessage());

    const std::uint32_t blocks = static_cast<std::uint32_t>((wire.size() + 127) / 128);
    // Example: a 1000-byte image makes 8 blocks of 128. With a link timeout of 200, the limit is 8
    // × (200 + 250) + RoundLimit(), that is 3600 ms plus one round.
    const std::uint32_t limit = blocks * (ExchangeLimit(ctx) + 250) + session.RoundLimit();
    bool interrupted = false;
    CtlSession::End end = session.Until([&] { return session.resultCount > seen; }, limit);
    if (end == CtlSession::End::kInterrupted) {
        interrupted = true;
        // The thread is asked to stop after the block in progress, so the wait below only needs
        // its final result.
        session.Thread().CancelUpdate();
        ctx.console.err << "\n";
        // The block being written gets a moment to end whole; a slow boot
        // loader does not keep the user waiting for it.
        end = session.Until([&] { return session.resultCount > seen; }, CtlSession::kStopGraceMs, false);
        if (end != CtlSession::End::kDone)
            return session.Interrupted("the block being written was cut off; the application is incomplete");
        ctx.console.err << "brenvoltctl: interrupted; stopped after the block being written\n";
    }
    if (end != CtlSession::End::kDone) return session.FailWithTexts("the update did not end in time");
    // The thread reads the checksum after the last block: only a written and
    // checked update counts.
    if (!session.resultOk) {
        // When writing started but stopped short of the whole image, the message names the first
        // unconfirmed block. An interrupted update returns kExitInterrupted once the message is
        // printed.
        const int r = session.FailWithTexts(
            started && written < wire.size() ? session.result + " " + FailedBlockText(written, wire.size())
                                             : session.result);
        return interrupted ? kExitInterrupted : r;
    }
    // A successful update is followed by a checksum read. Its JSON carries the file, the image's
    // device record, the byte count written and the update's own result text.
    return CheckAppSum(ctx, session,
                       device::JsonObject()
                           .Text("file", path)
                           .Object("image", device::DeviceInfoJson(plan.ImageInfo()))
                           .Number("written", wire.size())
                           .Text("result", session.result));
}

}  // namespace

firmware::UpdatePlan PlanFlash(const CtlContext& ctx) {
    // Messages name the file by its full path, as the file dialog gives it.
    std::error_code error;
    // The error_code overload does not throw; if the path cannot be made absolute, the name is
    // used as given.
    const std::filesystem::path absolute = std::filesystem::absolute(ctx.options.file, error);
    return firmware::PlanUpdate(error ? ctx.options.file : absolute.string());
}

UpdaterSession::UpdaterSession(CtlContext& context) : CtlSession(context) {}

// Stopping here covers every early return of the Run functions, which leave the thread running.
UpdaterSession::~UpdaterSession() { StopThread(); }

// This does nothing when no thread exists, so it may run again after a command has already stopped
// the thread.
void UpdaterSession::StopThread() {
    if (!thread_) return;
    WaitForStop(*thread_);
    thread_.reset();
}

int UpdaterSession::Connect(bool bootLoader) {
    // The session is the thread's view, so each report of the thread arrives in the callbacks
    // below. Configure runs before Start.
    thread_ = std::make_unique<updater::UpdaterThread>(this, ctx_.link.params, &queue_);
    Configure(*thread_);
    if (!thread_->Start()) return ctx_.Fail("cannot start the updater thread");
    if (const int r = WaitForLink()) return r;
    if (!bootLoader) return kExitOk;
    // The first ping goes out as the link opens, the next ones a cycle apart.
    const std::uint32_t limit = RetryLimit();
    // Waits up to RetryLimit for the boot loader to answer a ping. On failure, the open-port
    // status is shown together with the hint to restart.
    const End end = Until([&] { return LastStatus() == transport::LinkStatus::kConnected; }, limit);
    if (end == End::kInterrupted) return Interrupted();
    if (end == End::kDone) return kExitOk;
    return FailWithTexts(std::string(transport::StatusText(transport::LinkStatus::kPortOpen)) + " " + ctx_.link.params.Describe() +
                         ": no boot loader answers (brenvoltctl restart brings it up)");
}

int UpdaterSession::WaitInfo() {
    // Counting from the current infoCount means a record received before this call does not
    // satisfy the wait. An interrupt is checked first; otherwise success depends on the count, not
    // on how Until ended.
    const std::size_t seen = infoCount;
    const End end = Until([&] { return infoCount > seen; }, RetryLimit());
    if (end == End::kInterrupted) return Interrupted();
    if (infoCount > seen) return kExitOk;
    return FailWithTexts("the boot loader gave no device record");
}

CtlSession::End UpdaterSession::WaitResult(std::uint32_t limitMs) {
    const std::size_t seen = resultCount;
    return Until([&] { return resultCount > seen; }, limitMs);
}

void UpdaterSession::ShowInfo(bool ok, const protocol::DeviceRecord& record) {
    // A record reported as not ok is dropped, and `info` and the count stay as they were.
    if (!ok) return;
    info = record;
    ++infoCount;
}

void UpdaterSession::StartProgress(const std::string& text, int maximum) {
    // An empty std::function throws when called, so callbacks the command left unset are skipped.
    if (onStartProgress) onStartProgress(text, maximum);
}

void UpdaterSession::SetProgress(int position) {
    if (onProgress) onProgress(position);
}

void UpdaterSession::ShowResult(const std::string& text, bool /*ok*/) {
    // The thread waits inside this call, so what it holds can be read.
    result = text;
    // The ok argument is unused; resultOk and appSum are copied from the thread's own fields while
    // the thread waits.
    resultOk = thread_->opResult;
    appSum = thread_->appSum;
    ++resultCount;
}

void UpdaterSession::ShowRestartResult(bool ok) {
    restartOk = ok;
    ++restartCount;
}

int RunUpdaterCommand(CtlContext& ctx) {
    switch (ctx.options.command) {
        case CtlCommand::kRestart: return RunRestart(ctx);
        case CtlCommand::kBootInfo: return RunBootInfo(ctx);
        case CtlCommand::kAppSum: return RunAppSum(ctx);
        case CtlCommand::kStartApp: return RunStartApp(ctx);
        // Flash goes to the line flash when the options ask for it, and otherwise to the
        // single-controller flash in this file.
        case CtlCommand::kFlash: return ctx.options.LineFlash() ? RunLineFlash(ctx) : RunFlash(ctx);
        // Any command outside the boot-loader set is a usage error.
        default: return ctx.UsageError("not a boot-loader command");
    }
}

}  // namespace tools
