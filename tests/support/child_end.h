// Waiting for a child process, ending it by its PID, and reading the line it
// prints when it is ready: shared by the helpers that run servers and
// programs for tests, so each stops its child the same bounded way.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/tick.h"

namespace testsupport {

// Waits at most `timeoutMs` for the child `pid` to end and reaps it: its wait
// status, or none while it still runs (or is no child of ours).
inline std::optional<int> WaitForEnd(pid_t pid, std::uint32_t timeoutMs) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 || platform::TicksSince(start) > timeoutMs) return std::nullopt;
        platform::SleepMs(2);
    }
}

// Sends `sig` to the child `pid`, gives it `graceMs` to end, then kills it
// (SIGKILL) and reaps it; `pid` is -1 afterwards. The wait status when it
// ended within the grace time, none when it had to be killed.
inline std::optional<int> EndChild(pid_t& pid, int sig = SIGTERM, std::uint32_t graceMs = 5000) {
    if (pid <= 0) return std::nullopt;
    kill(pid, sig);
    std::optional<int> status = WaitForEnd(pid, graceMs);
    if (!status) {
        kill(pid, SIGKILL);
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }
    pid = -1;
    return status;
}

// What comes on `fd` until a line feed or for at most `timeoutMs`, whichever
// is first; more than the first line when more came with it.
inline std::string ReadFirstLine(int fd, std::uint32_t timeoutMs) {
    std::string text;
    const std::uint32_t start = platform::TickCount();
    while (text.find('\n') == std::string::npos && platform::TicksSince(start) < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace testsupport
