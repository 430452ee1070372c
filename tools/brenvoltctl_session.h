// The plain main loop of brenvoltctl: a worker thread of the programs reports
// to it through synchronised calls, exactly as it reports to a window, and
// every wait for a report is bounded and gives way to the user's Ctrl-C.
// Also the run's context (streams, link settings) and the way results and
// failures are printed.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <iosfwd>
#include <string>
#include <vector>

#include "transport/link_settings.h"
#include "transport/link_thread.h"
#include "platform/exit_status.h"
#include "platform/thread.h"
#include "tools/brenvoltctl_options.h"
#include "device/json_writer.h"
#include "tools/standard_output.h"

namespace tools {

// The failure of a run whose results could not be written.
extern const char* const kOutputFailedText;

enum CtlExit : int {
    kExitOk = platform::kExitOk,
    kExitFailure = platform::kExitFailure,
    kExitUsage = platform::kExitUsage,
    kExitInterrupted = platform::kExitInterrupted,
};

// The streams and the terminal.
struct CtlConsole {
    std::ostream& out;
    std::ostream& err;
    // Where answers to questions are read from (standard input).
    int inFd = 0;
    // Questions can be asked: standard input and standard error are a terminal.
    bool interactive = false;
    // Standard error is a terminal: the progress bar is redrawn in place.
    bool progressInPlace = false;
    // Set by the signal handler on Ctrl-C (or SIGTERM); nullptr: never.
    const std::atomic<bool>* interrupted = nullptr;
    // Ends the process at once with the status, the streams flushed, when a
    // worker thread does not stop soon after Ctrl-C (an exchange with a slow
    // boot loader, a name lookup): the user is not kept waiting for it.
    // Unset (a test that runs the program in its own process): the thread's
    // end is awaited.
    std::function<void(int)> abandon = nullptr;
    // Why writing `out` failed, as an errno value (EPIPE: the reader has
    // gone); unset or 0 when not known.
    std::function<int()> outError = nullptr;
};

// The link for this run: the monitor's saved settings with the options applied.
struct CtlLink {
    transport::LinkSettings params;
    std::uint8_t slave = 1;
    std::string localInterface = "0.0.0.0";
    // The traffic log: folder (with its trailing '/', or empty) and file name;
    // no log when the name is empty.
    std::string logDir;
    std::string logName;
};

struct CtlContext {
    const CtlOptions& options;
    CtlLink link;
    CtlConsole& console;

    bool Interrupted() const { return console.interrupted && console.interrupted->load(); }
    // A result: the JSON object (after "command" and "ok") or the text.
    void PrintResult(const device::JsonObject& json, const std::string& text) const;
    // A failure: the message and the thread's texts on standard error, and
    // with --json an object with "ok": false on standard output. Returns
    // kExitFailure.
    int Fail(const std::string& message, const std::vector<std::string>& details = {}) const;
    // `status`, unless it is success and the results could not be written:
    // a full disk fails (kExitFailure, with the reason), a reader that has
    // gone (`| head`) ends the run quietly with kExitBrokenPipe.
    int OutputChecked(int status) const;
    // A usage complaint on standard error; returns kExitUsage.
    int UsageError(const std::string& message) const;
};

class CtlSession {
public:
    // How long a link may take to open: a TCP connection gets 3 s in the
    // worker thread before it is tried again.
    static constexpr std::uint32_t kOpenLimitMs = 4000;
    // The interrupt flag is looked at this often while waiting.
    static constexpr std::uint32_t kInterruptSliceMs = 20;
    // How long a worker thread gets to end after Ctrl-C before the process
    // ends without it: with the slice, Ctrl-C ends every wait within 100 ms.
    static constexpr std::uint32_t kStopGraceMs = 60;

    explicit CtlSession(CtlContext& context) : ctx_(context) {}
    virtual ~CtlSession() = default;
    CtlSession(const CtlSession&) = delete;
    CtlSession& operator=(const CtlSession&) = delete;

    enum class End { kDone, kTimedOut, kInterrupted };

    // Serves the thread's reports until `done()` holds, `limitMs` has passed
    // or, when `interruptible`, the user interrupts.
    End Until(const std::function<bool()>& done, std::uint32_t limitMs, bool interruptible = true);

    // The longest a request/reply round of the work cycle may take: a whole
    // cycle, two exchanges and a margin. Only a safety net: a failed exchange
    // is reported long before.
    std::uint32_t RoundLimit() const;
    // How long a read waits for the thread: a reply lost on the line is
    // asked for again in the next work cycle, as a window waits for it, so a
    // read gives up only after a few cycles without its answer.
    std::uint32_t RetryLimit() const;

    // Ends the thread, serving its last reports. Bounded by its exchange
    // time-out: a worker finishes the exchange under way, unless the user
    // interrupts (see WaitForStop).
    virtual void StopThread() = 0;
    // Stops the thread and prints the failure with every text it posted;
    // returns kExitFailure.
    int FailWithTexts(const std::string& message);
    // Stops the thread after the user's Ctrl-C and says so, with `note` when
    // there is more to say; returns kExitInterrupted.
    int Interrupted(const std::string& note = {});
    // The status the process ends with when Ctrl-C finds a thread that does
    // not stop in time: kExitInterrupted, or kExitOk where Ctrl-C is the
    // normal end (watch).
    int interruptStatus = kExitInterrupted;

    transport::LinkStatus LastStatus() const { return statuses_.empty() ? transport::LinkStatus::kNone : statuses_.back(); }
    // Texts the thread has posted so far (failures), and the latest of them.
    std::size_t TextCount() const { return textCount_; }
    const std::vector<std::string>& RecentTexts() const { return texts_; }

protected:
    // Applies the run's local interface and traffic log to a new thread.
    void Configure(transport::LinkThread& thread) const;
    // Waits for the link to open (status 4 or 6). kExitOk, or the failure
    // printed and its exit status.
    int WaitForLink();

    // Terminates `thread` and waits for its end, serving its reports. Once
    // the user has interrupted, it waits kStopGraceMs more at most and then
    // ends the process through console.abandon.
    void WaitForStop(platform::Thread& thread);

    void RecordStatus(transport::LinkStatus status) { statuses_.push_back(status); }
    // The first note of a failed open names the device and the reason; later
    // ones add when the thread tries again.
    void RecordNote(transport::LinkStatus status, const std::string& note) {
        if (status == transport::LinkStatus::kOpenError && openFailure_.empty()) openFailure_ = note;
    }
    // Keeps the latest texts only: a long watch of a silent controller
    // gets two a cycle.
    void RecordText(const std::string& text);

    CtlContext& ctx_;
    platform::SyncQueue queue_;
    std::vector<transport::LinkStatus> statuses_;
    std::string openFailure_;

private:
    static constexpr std::size_t kKeptTexts = 32;
    std::vector<std::string> texts_;
    std::size_t textCount_ = 0;
    // Notes when the user's Ctrl-C was first seen: the grace counts from it.
    void NoteInterrupt();

    bool interruptShown_ = false;
    bool interruptSeen_ = false;
    std::uint32_t interruptSeenAt_ = 0;
};

}  // namespace tools
