// Worker threads and the plain synchronised-call queue.
#include "platform/thread.h"

#include <chrono>
#include <system_error>

namespace platform {

namespace {

std::atomic<ISyncDispatcher*> g_dispatcher{nullptr};

// With no main thread to defer to, synchronised calls at least never overlap.
std::mutex g_inlineCalls;

// Marks a queued call as served even when it throws, so its caller never
// waits forever.
class ServedGuard {
public:
    ServedGuard(std::mutex& m, std::condition_variable& cv, bool& done) : m_(m), cv_(cv), done_(done) {}
    ~ServedGuard() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex& m_;
    std::condition_variable& cv_;
    bool& done_;
};

}  // namespace

void SetSyncDispatcher(ISyncDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }
ISyncDispatcher* GetSyncDispatcher() { return g_dispatcher.load(); }

// ---- SyncQueue ----

SyncQueue::SyncQueue() : owner_(std::this_thread::get_id()) {}

bool SyncQueue::IsMainThread() const { return std::this_thread::get_id() == owner_; }

void SyncQueue::Invoke(const std::function<void()>& fn) {
    if (IsMainThread()) {  // queuing it would wait for ourselves
        fn();
        return;
    }
    Call call{&fn};
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(&call);
    work_.notify_all();
    served_.wait(lock, [&call] { return call.done; });
}

int SyncQueue::ServePending() {
    if (!IsMainThread()) return 0;
    int count = 0;
    for (;;) {
        Call* call = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return count;
            call = queue_.front();
            queue_.pop_front();
        }
        ServedGuard guard(mutex_, served_, call->done);
        (*call->fn)();
        ++count;
    }
}

bool SyncQueue::ServeUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) {
    if (!IsMainThread()) return done();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen = wakes_;
        }
        ServePending();
        if (done()) return true;
        // Sleep only when nothing happened since `seen` was taken: a wake or a
        // call that came in while `done()` was being asked is not lost.
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [&] { return !queue_.empty() || wakes_ != seen; };
        if (timeoutMs == kWaitForever) {
            work_.wait(lock, ready);
        } else if (!work_.wait_until(lock, deadline, ready)) {
            lock.unlock();
            ServePending();
            return done();
        }
    }
}

void SyncQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    work_.notify_all();
}

// ---- Thread ----

Thread::Thread(ISyncDispatcher* dispatcher)
    : dispatcher_(dispatcher ? dispatcher : GetSyncDispatcher()) {}

Thread::~Thread() { TerminateAndWait(); }

bool Thread::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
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
        finished_.store(true);
    }
    ended_.notify_all();
    if (dispatcher_) dispatcher_->Wake();
}

bool Thread::WaitFor(std::uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_.load()) return true;
        if (thread_.get_id() == std::this_thread::get_id()) return false;
    }
    bool done;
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
    pauseCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_ || Terminated(); });
    woken_ = false;
    return Terminated();
}

void Thread::TerminateAndWait() {
    Terminate();
    WaitFor(kWaitForever);
}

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
