// brenvoltctl: the monitor and the updater from the command line (see
// brenvoltctl --help).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/brenvoltctl.h"

namespace {

std::atomic<bool> interrupted{false};

// Ctrl-C and SIGTERM are taken by one thread of their own and only raise a
// flag: the worker threads' exchanges are never cut short by a signal, and
// the main loop ends each command in order.
void CatchInterrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) interrupted.store(true);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe shows up as a failed write, not as a silent death.
    signal(SIGPIPE, SIG_IGN);
    CatchInterrupts();
    tools::CtlConsole console{std::cout, std::cerr};
    console.inFd = STDIN_FILENO;
    console.interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    console.progressInPlace = isatty(STDERR_FILENO);
    console.interrupted = &interrupted;
    return tools::RunBrenvoltCtl(std::vector<std::string>(argv + 1, argv + argc), console);
}
