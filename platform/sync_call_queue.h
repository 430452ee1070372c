// The queue of synchronised calls both dispatchers are built on: a worker
// posts a call and blocks until the owner thread has run it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

// The thread that constructs it owns it and is the only one that runs the
// calls. A call that throws is caught on the owner thread and the exception
// is rethrown in the worker that posted it: the worker is the one that can
// act on its failure (Thread ends it as EndedByException), whereas unwinding
// the owner would tear through its main loop or event loop and leave the
// worker either blocked or unaware that its call never completed.
class SyncCallQueue {
public:
    SyncCallQueue();
    SyncCallQueue(const SyncCallQueue&) = delete;
    SyncCallQueue& operator=(const SyncCallQueue&) = delete;

    bool IsOwner() const;

    // Queues `fn`, calls `queued` (a dispatcher nudges its event loop there)
    // and returns once the owner has run `fn`, rethrowing what it threw. On
    // the owner itself `fn` runs at once: queuing it would wait for ourselves.
    void Call(const std::function<void()>& fn, const std::function<void()>& queued = {});

    // Owner only: runs every call waiting, those posted meanwhile too, and
    // returns how many ran. Never throws a call's exception. Off the owner it
    // does nothing, since running the calls there would defeat their purpose.
    int RunPending();

    // For an owner that sleeps between calls: Wake counts wakes, and
    // WaitForWork blocks until a call waits or the count differs from `seen`
    // (taken before the owner last looked), so a wake or a call that came in
    // meanwhile is not lost. False when `deadline` passed first.
    void Wake();
    std::uint64_t Wakes();
    bool WaitForWork(std::uint64_t seen, std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    struct Pending {
        const std::function<void()>* fn;
        std::exception_ptr error;
        bool done = false;
    };

    const std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable work_;    // the owner waits here: a call or a wake
    std::condition_variable served_;  // callers wait here for their call
    std::deque<Pending*> queue_;
    std::uint64_t wakes_ = 0;
};

}  // namespace platform
