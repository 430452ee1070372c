// Synchronised calls bound to the Qt event loop: a worker's call runs on the
// GUI thread, and a GUI thread that waits for a worker keeps serving them.
#pragma once
#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync_call_queue.h"
#include "platform/thread.h"

namespace shell {

// Construct on the GUI thread after the application object, and keep it until
// every thread that uses it has ended. The calls themselves travel through the
// shared SyncCallQueue; Qt only carries a nudge that makes the event loop look at
// it, so the call's data never depends on Qt's internal locking.
class QtSyncDispatcher final : public QObject, public platform::ISyncDispatcher {
    Q_OBJECT
public:
    explicit QtSyncDispatcher(QObject* parent = nullptr);
    // Runs calls still waiting, so no worker stays blocked on a dead object.
    ~QtSyncDispatcher() override;
    QtSyncDispatcher(const QtSyncDispatcher&) = delete;
    QtSyncDispatcher& operator=(const QtSyncDispatcher&) = delete;

    bool IsMainThread() const override;
    // From a worker: queues the call, nudges the GUI thread and blocks until
    // the call has run there. On the GUI thread: runs it at once (queuing it
    // would wait for ourselves). An exception thrown by the call is rethrown
    // on the calling thread instead of unwinding through Qt's event loop.
    void Invoke(const std::function<void()>& fn) override;
    // GUI thread: pumps events, user input held back, serving calls until
    // `done()` or the time-out. Keyboard and mouse input stay queued, so the
    // user cannot start new work from inside a wait.
    bool ServeUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) override;
    void Wake() override;

    // GUI thread: runs every call waiting now; returns how many ran.
    int ServePending();

protected:
    bool event(QEvent* e) override;

private:
    void Nudge();

    platform::SyncCallQueue calls_;
    std::atomic<bool> nudged_{false};  // a nudge is on its way to the event loop
    int waits_ = 0;                    // GUI thread: ServeUntil calls in progress
};

// Creates the dispatcher and makes it the process-wide one that new threads
// pick up; the returned object must outlive them.
std::unique_ptr<QtSyncDispatcher> InstallQtSyncDispatcher();

}  // namespace shell
