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

#include "platform/serial_lock.h"
#include "platform/tick.h"
#include "tools/brenvoltctl.h"

namespace {

std::atomic<bool> interrupted{false};
// Set by whoever ends the process first: the main thread or the backstop.
std::atomic<bool> ending{false};

// The main loop ends every wait of its own within 100 ms of Ctrl-C. A wait
// it does not watch (a file that is slow to read) is ended here once this
// much longer has passed.
constexpr std::uint32_t kBackstopMs = 150;

[[noreturn]] void EndNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    // The port is left to the system to close; its lock file is ours to remove.
    platform::ReleaseSerialLocks();
    _exit(status);
}

// Ctrl-C and SIGTERM are taken by one thread of their own: the flag tells
// the main loop, which ends the command in order.
void CatchInterrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        interrupted.store(true);
        const std::uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < kBackstopMs) platform::SleepMs(5);
        if (ending.exchange(true)) return;
        static const char kText[] = "brenvoltctl: interrupted\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
        platform::ReleaseSerialLocks();
        _exit(130);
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
    console.abandon = [](int status) {
        if (ending.exchange(true)) {
            for (;;) pause();  // the backstop is ending the process
        }
        EndNow(status);
    };
    const int status = tools::RunBrenvoltCtl(std::vector<std::string>(argv + 1, argv + argc), console);
    if (ending.exchange(true)) {
        for (;;) pause();
    }
    return status;
}
