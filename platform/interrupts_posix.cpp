// Signals as interrupts, on POSIX.
#include "platform/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform {

namespace {

volatile sig_atomic_t g_exitStatus = 130;

extern "C" void ExitWithStatus(int) { _exit(g_exitStatus); }

}  // namespace

bool CatchInterrupts(std::function<void()> onInterrupt, bool hangUp, int& error) {
    // Blocked in every thread (threads started later inherit the mask) and
    // taken by one thread of its own with sigwait.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (hangUp) sigaddset(&set, SIGHUP);
    error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (error != 0) return false;
    std::thread([set, onInterrupt = std::move(onInterrupt)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) onInterrupt();
        }
    }).detach();
    return true;
}

void ExitOnInterrupt(int status) {
    g_exitStatus = status;
    struct sigaction action {};
    action.sa_handler = ExitWithStatus;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void ExitNow(int status) { _exit(status); }

void WaitForever() {
    for (;;) pause();
}

}  // namespace platform
