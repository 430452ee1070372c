// The window side of the stop signals: a socket notifier on the platform's
// self-pipe.
#include "shell/qt_stop_signals.h"

#include <QSocketNotifier>

#include <utility>

#include "platform/stop_signals.h"

namespace shell {

StopSignals::StopSignals(std::function<void(int)> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
    const int fd = platform::InstallStopSignals();
    if (fd < 0) return;
    installed_ = true;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);
}

StopSignals::~StopSignals() {
    if (!notifier_) return;
    delete notifier_;
    platform::UninstallStopSignals();
}

void StopSignals::Read() {
    const int sig = platform::TakeStopSignal();
    if (sig == 0 || fired_) return;
    fired_ = true;
    platform::RestoreStopSignals();  // a second signal is not asked twice
    if (onStop_) onStop_(sig);
}

}  // namespace shell
