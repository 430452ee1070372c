/*
 * Turns SIGTERM, SIGINT and SIGHUP into single bytes written to a pipe, so the program learns of
 * the signal later, outside the handler, by reading or polling the reading end. g_pipe is the
 * state the handler and the calls share: InstallStopSignals creates it before setting any handler,
 * and UninstallStopSignals restores the defaults before closing it.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int sig) {
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(sig);
    if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &n, 1);
    errno = saved;
}

}  // namespace

int InstallStopSignals() {
    if (g_pipe[0] >= 0) return -1;  // one set of handlers per process
    // Non-blocking ends mean a full pipe makes the handler's write fail instead of blocking, and
    // TakeStopSignal's loop stops once the pipe is empty.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
        if (sigaction(sig, &action, nullptr) != 0) {
            // Undoes any handler already set and closes the pipe, so a failure leaves nothing
            // installed.
            UninstallStopSignals();
            return -1;
        }
    }
    return g_pipe[0];
}

void RestoreStopSignals() {
    for (int sig : kSignals) signal(sig, SIG_DFL);
}

void UninstallStopSignals() {
    RestoreStopSignals();
    if (g_pipe[0] < 0) return;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

int TakeStopSignal() {
    if (g_pipe[0] < 0) return 0;
    unsigned char n = 0;
    int sig = 0;
    while (read(g_pipe[0], &n, 1) == 1) sig = n;
    return sig;
}

int WaitStopSignal(std::uint32_t ms) {
    if (g_pipe[0] < 0) return 0;
    pollfd fd{g_pipe[0], POLLIN, 0};
    const int r = poll(&fd, 1, static_cast<int>(ms));
    return r > 0 ? TakeStopSignal() : 0;
}

}  // namespace platform
