// Standard streams on POSIX.
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool IsTerminal(int stream) { return isatty(stream) != 0; }

// A wake descriptor of -1 is ignored by poll. The wake-up is checked first, so it wins when both
// are ready. EINTR is reported as TimedOut for the caller to loop on. POLLHUP or POLLERR on the
// stream count as Ready, since the read that follows reports the end or the error.
InputWait WaitForInput(int stream, WakePipe* wake, int timeoutMs, int& error) {
    error = 0;
    pollfd fds[2] = {{stream, POLLIN, 0}, {wake ? wake->WaitHandle() : -1, POLLIN, 0}};
    const int rc = poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0) {
        if (errno == EINTR) return InputWait::TimedOut;
        error = errno;
        return InputWait::Failed;
    }
    if (fds[1].revents) {
        wake->Drain();
        return InputWait::Woken;
    }
    if (fds[0].revents & POLLNVAL) {
        error = EBADF;
        return InputWait::Failed;
    }
    return fds[0].revents ? InputWait::Ready : InputWait::TimedOut;
}

// A read interrupted by a signal is retried, so -1 never means EINTR.
long ReadInput(int stream, void* buffer, std::size_t size, int& error) {
    ssize_t n;
    do {
        n = read(stream, buffer, size);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

// Partial writes are continued from where they stopped. A write of zero bytes would loop forever,
// so it is reported as EIO.
bool WriteStandardOutput(std::string_view text, int& error) {
    error = 0;
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Failures are dropped silently, since there is nowhere left to report them.
void WriteStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace platform
