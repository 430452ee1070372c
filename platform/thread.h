// Worker threads in the classic pattern (Execute, Terminate, WaitFor,
// Synchronize) and the dispatcher that carries synchronised calls to the
// main thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/sync_call_queue.h"

namespace platform {

inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

// How a synchronised call reaches the main thread, and how a main thread that
// waits keeps serving such calls. The program installs one implementation:
// SyncQueue below for tests and command-line programs, an event-loop binding
// in the windowed programs. It must outlive every thread that uses it.
class ISyncDispatcher {
public:
    virtual ~ISyncDispatcher() = default;

    // True on the thread that serves the calls.
    virtual bool IsMainThread() const = 0;

    // Runs `fn` on the main thread and returns once it has run. Called from
    // other threads only (Thread::Synchronize runs inline on the main thread).
    // What `fn` throws is rethrown here, on the calling thread, and never
    // unwinds the main thread (see SyncCallQueue).
    virtual void Invoke(const std::function<void()>& fn) = 0;

    // Main thread only: serves calls as they arrive until `done()` is true or
    // `timeoutMs` has passed (kWaitForever: no limit). Returns the last
    // `done()`. `done()` runs on the calling thread.
    virtual bool ServeUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) = 0;

    // Any thread: makes a running ServeUntil look at its predicate again.
    // Whoever changes what a predicate reads calls this afterwards.
    virtual void Wake() = 0;
};

// The plain dispatcher: the shared call queue with no event loop around it.
// The thread that constructs it is its main thread; that thread runs the
// calls in ServePending (a main loop) or ServeUntil (a wait).
class SyncQueue final : public ISyncDispatcher {
public:
    SyncQueue();
    SyncQueue(const SyncQueue&) = delete;
    SyncQueue& operator=(const SyncQueue&) = delete;

    bool IsMainThread() const override;
    void Invoke(const std::function<void()>& fn) override;
    bool ServeUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) override;
    void Wake() override;

    // Runs every call waiting now and returns how many ran. Does nothing off
    // the main thread, where running the calls would defeat their purpose.
    int ServePending();

private:
    SyncCallQueue calls_;
};

// Process-wide dispatcher that new threads pick up (nullptr: none). The
// program's entry installs it before the first thread is created; a test
// installs its own SyncQueue for its duration or hands one to the thread.
void SetSyncDispatcher(ISyncDispatcher* dispatcher);
ISyncDispatcher* GetSyncDispatcher();

// A worker thread. Derive, override Execute, Start.
//
// The dispatcher is fixed at construction: the one passed in, else the
// process-wide one. Without any, Synchronize runs the call on the worker
// itself, one call at a time across the process, and WaitFor simply waits.
//
// A derived class whose Execute uses its own members must call
// TerminateAndWait() first thing in its destructor: by the time this base
// destructor runs, those members are gone. The base destructor still does the
// same, so no running thread is ever left behind.
// Makes a thread without any dispatcher, for threads that never report to the
// main thread (servers, the stand-in controller): waiting for them never
// depends on a dispatcher that may be gone by then.
struct NoSyncTag {};
inline constexpr NoSyncTag kNoSync{};

class Thread {
public:
    explicit Thread(ISyncDispatcher* dispatcher = nullptr);
    explicit Thread(NoSyncTag) : dispatcher_(nullptr) {}
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs Execute on a new thread. False when already started or when the
    // system refuses a thread.
    bool Start();

    // Asks Execute to end and wakes a Pause in progress.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Any thread: ends the worker's current Pause early, or its next one when
    // none is in progress (so a wake between a look and a pause is not lost).
    void Wake();

    // True once Execute has returned (also when it ended by an exception).
    bool Finished() const { return finished_.load(); }
    bool EndedByException() const { return failed_.load(); }

    // Waits until Execute has returned; true when it has (or the thread never
    // started), false on time-out or when called from the worker itself. On
    // the main thread it keeps serving synchronised calls while it waits, so a
    // worker inside Synchronize cannot block its own stop.
    bool WaitFor(std::uint32_t timeoutMs = kWaitForever);

    // Terminate, then wait without limit.
    void TerminateAndWait();

    // Runs `fn` on the main thread and returns after it has run; on the main
    // thread itself it runs at once.
    void Synchronize(const std::function<void()>& fn);

protected:
    virtual void Execute() = 0;

    // For Execute: sleeps up to `ms`, returning early when the thread is
    // asked to end or is woken. Returns Terminated().
    bool Pause(std::uint32_t ms);

private:
    void Run();

    ISyncDispatcher* const dispatcher_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::mutex pauseMutex_;          // guards woken_ for Pause and Wake
    std::condition_variable pauseCv_;
    bool woken_ = false;
    std::mutex mutex_;               // guards the join and the finish signal
    std::condition_variable ended_;
    std::thread thread_;
};

}  // namespace platform
