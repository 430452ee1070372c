// The self-pipe for the stop signals.
#include "shell/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <utility>

namespace {

// The signals the handler catches; Restore puts this same set back to their default action.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

// Runs in signal context, so it only writes the signal number as one byte into the pipe's write
// end. errno is saved and put back because write may change it under the interrupted code. The
// write end is non-blocking, so a full pipe drops the byte instead of hanging.
extern "C" void OnStopSignal(int sig) {
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(sig);
    if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &n, 1);
    errno = saved;
}

void Restore() {
    for (int sig : kSignals) signal(sig, SIG_DFL);
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
    if (g_pipe[0] >= 0) return;  // one set of handlers per process
    // O_NONBLOCK lets Read drain the pipe in a loop until read fails. O_CLOEXEC keeps both ends
    // out of started programs. On failure the ends are reset to -1, so the handler writes nothing.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = true;
    // installed_ ends true only when every sigaction call succeeded; the call comes first in the
    // &&, so the rest are still installed after one fails.
    for (int sig : kSignals) installed_ = sigaction(sig, &action, nullptr) == 0 && installed_;
}

StopSignals::~StopSignals() {
    if (!notifier_) return;
    Restore();
    delete notifier_;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::Read() {
    unsigned char n = 0;
    int sig = 0;
    while (read(g_pipe[0], &n, 1) == 1) sig = n;
    // fired_ makes onStop_ run at most once, whatever arrives later.
    if (sig == 0 || fired_) return;
    fired_ = true;
    Restore();  // a second signal is not asked twice
    if (onStop_) onStop_(sig);
}
