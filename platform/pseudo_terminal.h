// The device's end of a serial line that clients open as a port: a
// pseudo-terminal (/dev/pts/N, or a symbolic link to it) on POSIX. Used by
// the stand-in controller.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/wake_pipe.h"

namespace platform {

// The terminal stays usable across clients: it holds a slave descriptor of
// its own, so the master never sees a hang-up when a client closes, and the
// line stays raw between clients. It watches the slave for closes; when the
// client has gone (its descriptors are closed) it clears the exclusive mode
// the client set (TIOCEXCL outlives the client that set it, and would keep
// every later non-root open out) and discards replies nobody read. An opener
// that is refused and closes again leaves the client and its session alone.
// A reply to a request that a client sent just before closing may still
// reach the next client, as on a real line; clients purge before each
// request. Used by one thread, except Wake, which any thread may call.
class PseudoTerminal {
public:
    // `linkPath`: also make a symbolic link to the terminal there (empty:
    // none). An existing symbolic link there is replaced; anything else
    // there makes Open fail.
    explicit PseudoTerminal(std::string linkPath = {});
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Open();
    // The path clients open, valid after Open.
    const std::string& Path() const { return slavePath_; }

    struct WaitOutcome {
        bool sessionEnded = false;  // the client closed the port
        bool failed = false;        // LastError says why
    };
    // Waits up to `timeoutMs` (negative: no limit) for bytes from the
    // client, a session change or a Wake, and appends the bytes to `in`.
    WaitOutcome Wait(int timeoutMs, std::vector<std::uint8_t>& in);
    // All of `bytes` within `limitMs`; false when the client did not take
    // them in time.
    bool Send(std::span<const std::uint8_t> bytes, int limitMs);
    void Wake() { wake_.Wake(); }

    const std::string& LastError() const { return lastError_; }

    // A descriptor that has the terminal open.
    struct Holder {
        int pid = 0;
        int fd = 0;
        bool operator==(const Holder&) const = default;
    };

private:
    bool Fail(const std::string& what, int err);
    bool MakeLink();
    void RemoveLink();
    // Opens and closes of the terminal since the last look at its holders.
    struct OpenCloseCounts {
        int opened = 0;            // opens not followed by a close yet
        int unseenOpeners = 0;     // opens of an earlier look whose close is still to come
        int closedOfLastLook = 0;  // closes not matched by an open
    };
    // Adds the events waiting to `counts`; false when there were none.
    bool DrainNotifications(OpenCloseCounts& counts);
    void ReadNotifications(WaitOutcome& result);
    void Close();
    std::vector<Holder> Holders() const;

    std::string linkPath_;
    bool linkMade_ = false;
    std::string slavePath_;
    std::string lastError_;
    int master_ = -1;
    int slave_ = -1;
    int notify_ = -1;
    WakePipe wake_;
    // The client's descriptors: the first to open, then whoever had the
    // terminal open at the session's first request.
    std::vector<Holder> client_;
    bool clientFromRequest_ = false;
    // Who had the terminal open at the last look.
    std::vector<Holder> last_;
    // Openers counted by the last look's events but not in the look: their
    // close is the first the next look's events can hold.
    int unseenOpeners_ = 0;
};

}  // namespace platform
