// Runs a piece of a test in a forked child, so that it acts as another process
// (its own opens, locks and resource limits) without a helper program.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "support/child_end.h"

namespace testsupport {

// Runs `body` in a child and returns its result (0..255), or -1 when the child
// died of a signal or was still running after `timeoutMs` (it is then killed).
// The child leaves with _exit, so no destructor of the parent's objects runs twice.
inline int RunInChild(const std::function<int()>& body, unsigned timeoutMs = 10000) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body() & 0xFF);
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

}  // namespace testsupport
