// Worker threads and the plain dispatcher of synchronised calls.
#include "platform/thread.h"

#include <chrono>
#include <optional>
#include <system_error>

namespace platform {

namespace {

// The default dispatcher for a Thread built without one; it is read at construction, so changing
// it later does not affect existing threads.
std::atomic<ISyncDispatcher*> g_dispatcher{nullptr};

// With no main thread to defer to, synchronised calls at least never overlap.
std::mutex g_inlineCalls;

}  // namespace

void SetSyncDispatcher(ISyncDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }
ISyncDispatcher* GetSyncDispatcher() { return g_dispatcher.load(); }

// ---- SyncQueue ----

SyncQueue::SyncQueue() = default;

bool SyncQueue::IsMainThread() const { return calls_.IsOwner(); }

void SyncQueue::Invoke(const std::function<void()>& fn) { calls_.Call(fn); }

int SyncQueue::ServePending() { return calls_.RunPending(); }

// Off the main thread this only asks done() once and does not wait. When the deadline passes,
// pending calls are served once more so that a finish that just happened still counts.
bool SyncQueue::ServeUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) {
    if (!IsMainThread()) return done();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeoutMs != kWaitForever)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Taken before looking, so a wake or a call that comes in while
        // `done()` is being asked ends the sleep below at once.
        const std::uint64_t seen = calls_.Wakes();
        ServePending();
        if (done()) return true;
        if (!calls_.WaitForWork(seen, deadline)) {
            ServePending();
            return done();
        }
    }
}

void SyncQueue::Wake() { calls_.Wake(); }

// ---- Thread ----

Thread::Thread(ISyncDispatcher* dispatcher)
    : dispatcher_(dispatcher ? dispatcher : GetSyncDispatcher()) {}

// Destroying a running Thread asks it to stop and blocks until it has ended.
Thread::~Thread() { TerminateAndWait(); }

bool Thread::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the mutex so that concurrent Start calls cannot both create the thread; any
    // later Start returns false.
    if (started_.load()) return false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    started_.store(true);
    return true;
}

void Thread::Run() {
    try {
        Execute();
    } catch (...) {
        // An escaping exception would end the whole process; record it and
        // end this thread the ordinary way instead.
        failed_.store(true);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex WaitFor waits with, so its predicate cannot miss the notify.
        finished_.store(true);
    }
    ended_.notify_all();
    // Ends a main thread's sleep in ServeUntil so that it rechecks finished_.
    if (dispatcher_) dispatcher_->Wake();
}

bool Thread::WaitFor(std::uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_.load()) return true;
        // A thread waiting for itself could never see itself finish, so it gets false at once.
        if (thread_.get_id() == std::this_thread::get_id()) return false;
    }
    bool done;
    // On the main thread the wait keeps serving synchronised calls: the worker may be blocked in
    // Synchronize on exactly this thread, and a plain wait would hang both.
    if (dispatcher_ && dispatcher_->IsMainThread()) {
        done = dispatcher_->ServeUntil([this] { return finished_.load(); }, timeoutMs);
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        auto isFinished = [this] { return finished_.load(); };
        if (timeoutMs == kWaitForever) {
            ended_.wait(lock, isFinished);
            done = true;
        } else {
            done = ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isFinished);
        }
    }
    if (!done) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
    return true;
}

void Thread::Terminate() {
    terminated_.store(true);
    Wake();
}

void Thread::Wake() {
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        woken_ = true;
    }
    pauseCv_.notify_all();
}

bool Thread::Pause(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // woken_ is cleared after each wait, so one Wake ends one Pause, or the next one if none is
    // running.
    pauseCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_ || Terminated(); });
    woken_ = false;
    return Terminated();
}

void Thread::TerminateAndWait() {
    Terminate();
    WaitFor(kWaitForever);
}

// Without a dispatcher fn runs on the calling thread, serialised with other such calls by
// g_inlineCalls; on the main thread it runs at once, since queuing it would wait on itself.
void Thread::Synchronize(const std::function<void()>& fn) {
    if (!dispatcher_) {
        std::lock_guard<std::mutex> lock(g_inlineCalls);
        fn();
        return;
    }
    if (dispatcher_->IsMainThread()) {
        fn();
        return;
    }
    dispatcher_->Invoke(fn);
}

}  // namespace platform
