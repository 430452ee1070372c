// The Qt binding of synchronised calls.
#include "shell/qt_sync_dispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace shell {

namespace {

const QEvent::Type kNudgeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

QtSyncDispatcher::QtSyncDispatcher(QObject* parent) : QObject(parent) {}

QtSyncDispatcher::~QtSyncDispatcher() {
    if (platform::GetSyncDispatcher() == this) platform::SetSyncDispatcher(nullptr);
    ServePending();
}

bool QtSyncDispatcher::IsMainThread() const { return calls_.IsOwner(); }

void QtSyncDispatcher::Invoke(const std::function<void()>& fn) {
    calls_.Call(fn, [this] { Nudge(); });
}

int QtSyncDispatcher::ServePending() { return calls_.RunPending(); }

bool QtSyncDispatcher::ServeUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) {
    if (!IsMainThread()) return done();
    const bool unbounded = timeoutMs == platform::kWaitForever;
    const QDeadlineTimer deadline =
        unbounded ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(static_cast<qint64>(timeoutMs));
    // Only there to wake the wait at the deadline; a timer may fire a little
    // early, so it is started again for whatever time is left.
    QTimer alarm;
    alarm.setSingleShot(true);
    alarm.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    ++waits_;
    struct WaitEnd {
        int& waits;
        ~WaitEnd() { --waits; }
    } waitEnd{waits_};
    for (;;) {
        ServePending();
        if (done()) return true;
        if (!unbounded) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0) return false;
            alarm.start(static_cast<int>(std::min<qint64>(left, 24 * 3600 * 1000)));
        }
        // A call or a wake that arrives after done() was asked posts a nudge
        // (or rides on one still queued), and the nudge ends this pass of
        // the event loop, so nothing is missed.
        loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
}

void QtSyncDispatcher::Wake() { Nudge(); }

void QtSyncDispatcher::Nudge() {
    if (nudged_.exchange(true)) return;  // the one on its way will do
    QCoreApplication::postEvent(this, new QEvent(kNudgeEvent));  // Qt takes the event
}

bool QtSyncDispatcher::event(QEvent* e) {
    if (e->type() != kNudgeEvent) return QObject::event(e);
    nudged_.store(false);
    ServePending();
    // A wait in ServeUntil looks at its predicate again. Delivering a posted
    // event does not by itself end processEvents(WaitForMoreEvents) on every
    // platform: Windows' event dispatcher sends the posted events first and
    // then blocks for the next message, so a wake that rode on this nudge
    // would otherwise sleep until the wait's time-out.
    if (waits_ > 0) {
        if (QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance()) events->interrupt();
    }
    return true;
}

std::unique_ptr<QtSyncDispatcher> InstallQtSyncDispatcher() {
    auto dispatcher = std::make_unique<QtSyncDispatcher>();
    platform::SetSyncDispatcher(dispatcher.get());
    return dispatcher;
}

}  // namespace shell
