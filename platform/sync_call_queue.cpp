// The shared queue of synchronised calls.
#include "platform/sync_call_queue.h"

namespace platform {

SyncCallQueue::SyncCallQueue() : owner_(std::this_thread::get_id()) {}

bool SyncCallQueue::IsOwner() const { return std::this_thread::get_id() == owner_; }

void SyncCallQueue::Call(const std::function<void()>& fn, const std::function<void()>& queued) {
    if (IsOwner()) {
        fn();
        return;
    }
    // The record lives on this thread's stack and stays valid because this thread waits below
    // until the owner has marked it done.
    Pending call{&fn, nullptr, false};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&call);
    }
    work_.notify_all();
    if (queued) queued();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // done is read under the same mutex the owner sets it with, so its notify cannot be
        // missed.
        served_.wait(lock, [&call] { return call.done; });
    }
    if (call.error) std::rethrow_exception(call.error);
}

int SyncCallQueue::RunPending() {
    if (!IsOwner()) return 0;
    int count = 0;
    // Each call runs with the mutex released so others can post meanwhile; the loop takes those
    // too and ends only when it finds the queue empty.
    for (;;) {
        Pending* call = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return count;
            call = queue_.front();
            queue_.pop_front();
        }
        try {
            (*call->fn)();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            call->done = true;
        }
        served_.notify_all();
        ++count;
    }
}

void SyncCallQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    work_.notify_all();
}

std::uint64_t SyncCallQueue::Wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
}

bool SyncCallQueue::WaitForWork(std::uint64_t seen,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Compared with `seen` rather than reset, so a Wake between the caller's Wakes() and this wait
    // still ends it at once.
    auto ready = [&] { return !queue_.empty() || wakes_ != seen; };
    if (!deadline) {
        work_.wait(lock, ready);
        return true;
    }
    return work_.wait_until(lock, *deadline, ready);
}

}  // namespace platform
