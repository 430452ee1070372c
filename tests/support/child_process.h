// Runs a piece of a test in a forked child, so that it acts as another process
// (its own opens, locks and resource limits) without a helper program.
//
// Windows cannot fork. There, share modes and byte-range locks belong to each
// open handle, not to the process: a piece run on a thread of its own, with
// handles of its own, is refused and let in as another process would be.
// What only a process has (resource limits, signals) is tested on POSIX only.
#pragma once
#ifdef _WIN32
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <optional>

#include "support/child_end.h"

namespace testsupport {

#ifdef _WIN32

// Runs `body` on a thread of its own and returns its result (0..255), or -1
// when it was still running after `timeoutMs` (the thread is then left to end
// by itself).
inline int RunInChild(const std::function<int()>& body, unsigned timeoutMs = 10000) {
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> ended = result->get_future();
    std::thread([body, result] { result->set_value(body() & 0xFF); }).detach();
    if (ended.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) return -1;
    return ended.get();
}

// Ends a process this test started (TerminateProcess) and closes its handle.
// True when it has ended within the limit.
inline bool EndProcess(HANDLE& process, int sig = SIGTERM, unsigned limitMs = 5000) {
    return !process || EndChild(process, sig, limitMs).has_value();
}

#else

// Starts `body` in a child that leaves with its result (0..255), for a piece
// that runs while the test goes on: its PID, or -1. The child leaves with
// _exit, so no destructor of the parent's objects runs twice. Ended with
// EndChild or EndProcess, or waited for with WaitForEnd.
inline pid_t StartInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body() & 0xFF);
    return pid < 0 ? -1 : pid;
}

// Runs `body` in a child and returns its result (0..255), or -1 when the child
// died of a signal or was still running after `timeoutMs` (it is then killed).
inline int RunInChild(const std::function<int()>& body, unsigned timeoutMs = 10000) {
    const pid_t pid = StartInChild(body);
    if (pid < 0) return -1;
    const std::optional<int> ended = WaitForEnd(pid, timeoutMs);
    if (!ended) {
        pid_t running = pid;
        (void)EndChild(running, SIGKILL, 1000);
        return -1;
    }
    const int status = *ended;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a process this test started: `sig`, then SIGKILL when it is still
// running after `limitMs`; reaps it. True when it ended within the limit.
inline bool EndProcess(pid_t pid, int sig = SIGTERM, unsigned limitMs = 5000) {
    return pid <= 0 || EndChild(pid, sig, limitMs).has_value();
}

#endif

}  // namespace testsupport
