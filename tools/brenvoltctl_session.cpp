/*
 * CtlContext prints results and failures either as text or as one JSON object per line, and turns
 * a failed write to standard output into an exit status. CtlSession drives the worker thread by
 * serving its queued reports in slices of kInterruptSliceMs, so Ctrl-C is checked between slices.
 * Its wait limits are derived from the link time-out. It also waits for the link to open, keeps
 * the thread's latest texts to print with a failure, and stops the thread. After Ctrl-C, a thread
 * that is slow to end gets kStopGraceMs before the process is abandoned.
 */
#include "tools/brenvoltctl_session.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <ostream>

#include "platform/error_text.h"
#include "platform/tick.h"

namespace tools {

const char* const kOutputFailedText = "cannot write to standard output";

void CtlContext::PrintResult(const device::JsonObject& json, const std::string& text) const {
    if (options.json) {
        // The caller's members follow "command" and "ok": true inside a single object.
        console.out << device::JsonObject().Text("command", options.commandName).Flag("ok", true).Members(json).Str()
                    << '\n';
    } else {
        console.out << text;
    }
    console.out.flush();
}

int CtlContext::Fail(const std::string& message, const std::vector<std::string>& details) const {
    console.err << "brenvoltctl: " << message << '\n';
    // The thread repeats its texts cycle by cycle; once each is enough.
    std::vector<std::string> shown;
    for (const std::string& d : details) {
        // A detail is skipped if it equals the message or was already shown; for example, details
        // {"A","A","B"} with message "B" print "A" only.
        if (d == message || std::find(shown.begin(), shown.end(), d) != shown.end()) continue;
        shown.push_back(d);
        console.err << "brenvoltctl: " << d << '\n';
    }
    console.err.flush();
    // The text above went to standard error; with --json, standard output also gets an "ok": false
    // object carrying the deduplicated details.
    if (options.json) {
        device::JsonArray list;
        for (const std::string& d : shown) list.Push(d);
        console.out << device::JsonObject()
                           .Text("command", options.commandName)
                           .Flag("ok", false)
                           .Text("error", message)
                           .Array("details", list)
                           .Str()
                    << '\n';
        console.out.flush();
    }
    return kExitFailure;
}

int CtlContext::OutputChecked(int status) const {
    console.out.flush();
    // Only a successful status with a failed stream is changed; failure statuses pass through as
    // they are.
    if (status != kExitOk || console.out) return status;
    // Without outError the reason is unknown (0), and the failure text then has no ": reason"
    // part.
    const int error = console.outError ? console.outError() : 0;
    // What a pipeline's reader does when it has read enough: no failure,
    // and nothing to say (the shell's usual status for it tells a script).
    if (error == EPIPE) return kExitBrokenPipe;
    return Fail(std::string(kOutputFailedText) + (error ? ": " + platform::SystemErrorText(error) : std::string()));
}

int CtlContext::UsageError(const std::string& message) const {
    console.err << "brenvoltctl: " << message << "\nTry 'brenvoltctl --help'.\n";
    console.err.flush();
    return kExitUsage;
}

CtlSession::End CtlSession::Until(const std::function<bool()>& done, std::uint32_t limitMs, bool interruptible) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        if (done()) return End::kDone;
        if (interruptible && ctx_.Interrupted()) {
            NoteInterrupt();
            return End::kInterrupted;
        }
        const std::uint32_t elapsed = platform::TicksSince(start);
        if (elapsed >= limitMs) return End::kTimedOut;
        // Serves at most one slice, so the interrupt flag is checked again soon; for example, with
        // limit 4000 and 3990 ms elapsed it serves 10 ms. elapsed < limitMs here, so the
        // subtraction cannot wrap.
        queue_.ServeUntil(done, std::min(kInterruptSliceMs, limitMs - elapsed));
    }
}

std::uint32_t CtlSession::RoundLimit() const {
    // The thread clamps the time-out to 10..5000 ms and the link waits at
    // least 50 ms for a reply.
    const std::uint32_t exchange = std::clamp<std::uint32_t>(ctx_.link.params.timeout, 50, 5000);
    // For example, a time-out of 1000 gives 500 + 2000 + 1000 = 3500 ms; a time-out of 20 is
    // raised to 50 and gives 1600 ms.
    return 500 + 2 * exchange + 1000;
}

std::uint32_t CtlSession::RetryLimit() const {
    constexpr std::uint32_t kCycles = 3;
    const std::uint32_t exchange = std::clamp<std::uint32_t>(ctx_.link.params.timeout, 50, 5000);
    // For example, a time-out of 1000 gives 3 × 2500 + 300 = 7800 ms.
    return kCycles * (500 + 2 * exchange) + 300;
}

void CtlSession::Configure(transport::LinkThread& thread) const {
    thread.localInterface = ctx_.link.localInterface;
    thread.connParams.debug = !ctx_.link.logName.empty();
    if (thread.connParams.debug) {
        thread.logDir = ctx_.link.logDir;
        thread.logFileName = ctx_.link.logName;
    }
}

int CtlSession::WaitForLink() {
    const auto open = [this] {
        // An open error also ends the wait, so a failed open is reported at once rather than after
        // kOpenLimitMs.
        const transport::LinkStatus s = LastStatus();
        return s == transport::LinkStatus::kOpenError || s == transport::LinkStatus::kPortOpen || s == transport::LinkStatus::kConnected;
    };
    const End end = Until(open, kOpenLimitMs);
    if (end == End::kInterrupted) return Interrupted();
    if (end == End::kTimedOut)
        return FailWithTexts(std::string(transport::StatusText(transport::LinkStatus::kOpening)) + " " + ctx_.link.params.Describe() +
                             ": no connection within " + std::to_string(kOpenLimitMs / 1000) + " s");
    // openFailure_ holds the first note of a failed open, kept by RecordNote.
    if (LastStatus() == transport::LinkStatus::kOpenError) return FailWithTexts(std::string(transport::StatusText(transport::LinkStatus::kOpenError)) + " " + openFailure_);
    return kExitOk;
}

void CtlSession::RecordText(const std::string& text) {
    ++textCount_;
    // At most kKeptTexts (32) are kept, with the oldest dropped first; textCount_ still counts
    // every text posted.
    if (texts_.size() == kKeptTexts) texts_.erase(texts_.begin());
    texts_.push_back(text);
}

int CtlSession::FailWithTexts(const std::string& message) {
    // The thread is stopped first so its last reports can still be recorded before the texts are
    // printed.
    StopThread();
    return ctx_.Fail(message, texts_);
}

void CtlSession::NoteInterrupt() {
    // Only the first Ctrl-C sets the time, so repeated presses do not push the grace period back.
    if (interruptSeen_) return;
    interruptSeen_ = true;
    interruptSeenAt_ = platform::TickCount();
}

void CtlSession::WaitForStop(platform::Thread& thread) {
    thread.Terminate();
    while (!thread.WaitFor(kInterruptSliceMs)) {
        // Without an interrupt, or without an abandon hook, the loop keeps waiting for the thread
        // to end, with no limit.
        if (!ctx_.Interrupted() || !ctx_.console.abandon) continue;
        NoteInterrupt();
        if (platform::TicksSince(interruptSeenAt_) >= kStopGraceMs) {
            // "interrupted" is printed only if Interrupted() has not already said it, and not
            // where Ctrl-C is the normal end (interruptStatus kExitOk).
            if (interruptStatus == kExitInterrupted && !interruptShown_) ctx_.console.err << "brenvoltctl: interrupted\n";
            ctx_.console.abandon(interruptStatus);
        }
    }
}

int CtlSession::Interrupted(const std::string& note) {
    ctx_.console.err << "brenvoltctl: interrupted" << (note.empty() ? "" : "; ") << note << '\n';
    ctx_.console.err.flush();
    // Tells WaitForStop that the message is out, so abandoning the thread does not print it a
    // second time.
    interruptShown_ = true;
    StopThread();
    return kExitInterrupted;
}

}  // namespace tools
