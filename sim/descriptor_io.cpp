// Descriptor helpers of the simulator's endpoints.
#include "sim/descriptor_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/error_text.h"

namespace sim {

bool PollDescriptors(std::span<pollfd> fds, int timeoutMs, std::string& error) {
    // Every negative timeout becomes -1, poll's wait-without-limit value.
    if (poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs) >= 0) return true;
    if (errno == EINTR) {
        // Cleared so callers scanning revents see nothing ready, not flags from an earlier poll.
        for (pollfd& fd : fds) fd.revents = 0;
        return true;
    }
    error = "poll: " + platform::SystemErrorText(errno);
    return false;
}

bool WriteWithin(int fd, bool socket, std::span<const std::uint8_t> bytes, int limitMs) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(limitMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::uint8_t* from = bytes.data() + sent;
        const std::size_t size = bytes.size() - sent;
        // On a socket whose peer has closed, MSG_NOSIGNAL makes send fail with EPIPE instead of
        // raising SIGPIPE, and that failure returns false below.
        const ssize_t n = socket ? send(fd, from, size, MSG_NOSIGNAL) : write(fd, from, size);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        // The deadline is fixed before the first write, so partial writes never extend it: with
        // limitMs 500 and 300 ms spent, poll waits at most 200 ms, and its result is ignored
        // because the loop simply retries the write.
        if (left <= 0) return false;
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(left));
    }
    return true;
}

}  // namespace sim
