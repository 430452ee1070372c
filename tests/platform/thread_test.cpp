/*
 * Tests platform::Thread with the SyncQueue dispatcher: a thread starts once, waits time out,
 * Terminate is seen, and Synchronize runs its call on the thread serving the queue while blocking
 * the worker until it is done. Pauses end on Wake or Terminate, an exception ends only the worker,
 * and a thread takes its dispatcher when it is built. LambdaThread runs each test's body and stops
 * itself in its destructor. Tests that need Synchronize served either loop on ServePending or wait
 * with WaitFor on the main thread, which serves the queue meanwhile.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/tick.h"

namespace {

using platform::SyncQueue;
using platform::Thread;

constexpr std::uint32_t kLong = 10000;  // generous bound for anything that must finish

// Runs a body given by the test; stops itself before its members go.
class LambdaThread : public Thread {
public:
    LambdaThread(platform::ISyncDispatcher* d, std::function<void(LambdaThread&)> body)
        : Thread(d), body_(std::move(body)) {}
    LambdaThread(platform::NoSyncTag none, std::function<void(LambdaThread&)> body)
        : Thread(none), body_(std::move(body)) {}
    // Stopping here, before body_ is destroyed, keeps the worker from running a body that is
    // already gone.
    ~LambdaThread() override { TerminateAndWait(); }
    using Thread::Pause;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

// Idles until terminated, bounded so a broken Terminate cannot hang the test.
void IdleUntilTerminated(LambdaThread& t) {
    // The bound is 2 * kLong = 20 s, twice what WaitFor gets, so a Terminate that is never seen
    // fails the wait instead of hanging the loop.
    const std::uint32_t start = platform::TickCount();
    while (!t.Terminated() && platform::TicksSince(start) < 2 * kLong) platform::SleepMs(1);
}

TEST(Thread, ExecuteRunsAndWaitForReturns) {
    SyncQueue queue;
    std::atomic<int> runs{0};
    LambdaThread t(&queue, [&](LambdaThread&) { ++runs; });
    EXPECT_FALSE(t.Finished());
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start()) << "a thread starts once";
    ASSERT_TRUE(t.WaitFor(kLong));
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(runs.load(), 1);
    // On an ended thread even a zero wait succeeds.
    EXPECT_TRUE(t.WaitFor(0)) << "waiting again on an ended thread";
}

TEST(Thread, TerminateIsSeenAndWaitForTimesOutUntilThen) {
    SyncQueue queue;
    std::atomic<bool> sawTerminate{false};
    LambdaThread t(&queue, [&](LambdaThread& self) {
        IdleUntilTerminated(self);
        sawTerminate = self.Terminated();
    });
    ASSERT_TRUE(t.Start());
    // A 30 ms wait times out while the worker idles.
    EXPECT_FALSE(t.WaitFor(30)) << "the worker idles until told to stop";
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    ASSERT_TRUE(t.WaitFor(kLong));
    EXPECT_TRUE(sawTerminate.load());
}

TEST(Thread, SynchronizeRunsOnTheMainThreadAndReturnsAfter) {
    SyncQueue queue;
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    int value = 0;          // written by the call, read by the worker after it
    int seenAfter = -1;
    // value is set by the call on the main thread and read by the worker afterwards; 42 shows
    // Synchronize returned only after the call ran.
    LambdaThread t(&queue, [&](LambdaThread& self) {
        self.Synchronize([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        seenAfter = value;
    });
    ASSERT_TRUE(t.Start());
    // A main loop: serve until the worker has ended.
    const std::uint32_t start = platform::TickCount();
    // Served every millisecond until the worker ends, bounded by kLong.
    while (!t.Finished() && platform::TicksSince(start) < kLong) {
        queue.ServePending();
        platform::SleepMs(1);
    }
    ASSERT_TRUE(t.WaitFor(kLong));
    EXPECT_EQ(ranOn, mainId);
    EXPECT_EQ(seenAfter, 42);
}

TEST(Thread, WaitForOnMainThreadServesAWorkerStuckInSynchronize) {
    SyncQueue queue;
    std::atomic<int> calls{0};
    LambdaThread t(&queue, [&](LambdaThread& self) {
        // Report until stopped, as a poll thread does; every report blocks
        // until the main thread has run it.
        for (int i = 0; i < 100000 && !self.Terminated(); ++i) self.Synchronize([&] { ++calls; });
    });
    ASSERT_TRUE(t.Start());
    // Let the worker block inside Synchronize: nobody serves yet.
    const std::uint32_t start = platform::TickCount();
    // For 20 ms nobody serves, so the worker blocks in its first Synchronize and no call has run
    // yet.
    platform::SleepMs(20);
    EXPECT_EQ(calls.load(), 0);
    t.Terminate();
    // WaitFor on the main thread serves the blocked call, so the worker can check Terminated and
    // end; without that serving, the stop would never finish.
    ASSERT_TRUE(t.WaitFor(kLong)) << "the stop deadlocked";
    EXPECT_GE(calls.load(), 1);
    EXPECT_LT(platform::TicksSince(start), kLong);
}

TEST(Thread, SynchronizeFromTheMainThreadRunsInline) {
    SyncQueue queue;
    LambdaThread t(&queue, [](LambdaThread&) {});
    bool ran = false;
    // Called from the main thread, the call runs inline; ServePending returning 0 shows nothing
    // was queued.
    t.Synchronize([&] { ran = true; });  // not started: no worker could serve it
    EXPECT_TRUE(ran);
    EXPECT_EQ(queue.ServePending(), 0);
}

TEST(Thread, ManyWorkersEachCallServedOnce) {
    SyncQueue queue;
    constexpr int kWorkers = 4, kCalls = 50;
    // 4 workers × 50 calls = 200 increments, all served on the main thread, so a plain int is
    // enough.
    int total = 0;  // touched on the main thread only
    std::vector<std::unique_ptr<LambdaThread>> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.push_back(std::make_unique<LambdaThread>(&queue, [&](LambdaThread& self) {
            for (int i = 0; i < kCalls; ++i) self.Synchronize([&] { ++total; });
        }));
        ASSERT_TRUE(threads.back()->Start());
    }
    for (auto& t : threads) ASSERT_TRUE(t->WaitFor(kLong));
    EXPECT_EQ(total, kWorkers * kCalls);
}

TEST(Thread, WaitForFromAnotherThreadDoesNotNeedTheDispatcher) {
    // The worker only idles and never calls Synchronize, so another thread can wait on it without
    // anyone serving.
    SyncQueue queue;  // main thread never serves in this test
    LambdaThread t(&queue, IdleUntilTerminated);
    ASSERT_TRUE(t.Start());
    std::atomic<bool> waited{false};
    std::thread other([&] {
        t.Terminate();
        waited = t.WaitFor(kLong);
    });
    other.join();
    EXPECT_TRUE(waited.load());
    EXPECT_TRUE(t.Finished());
}

TEST(Thread, DestroyingARunningThreadStopsIt) {
    SyncQueue queue;
    std::atomic<bool> ended{false};
    {
        LambdaThread t(&queue, [&](LambdaThread& self) {
            IdleUntilTerminated(self);
            // The destructor's stop must still let this last call complete, or ended would never
            // become true.
            self.Synchronize([] {});  // a last report while the owner is already stopping
            ended = true;
        });
        ASSERT_TRUE(t.Start());
        // A short sleep so the worker is idling when the scope closes.
        platform::SleepMs(5);
    }
    EXPECT_TRUE(ended.load());
}

TEST(Thread, ExceptionFromExecuteEndsTheThreadOnly) {
    SyncQueue queue;
    LambdaThread t(&queue, [](LambdaThread&) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.WaitFor(kLong));
    // The exception does not reach the waiting thread; the worker just ends, flagged as ended by
    // it.
    EXPECT_TRUE(t.EndedByException());
}

TEST(Thread, ProcessWideDispatcherIsPickedUpAtConstruction) {
    SyncQueue queue;
    platform::SetSyncDispatcher(&queue);
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    {
        // Given nullptr, the thread takes the process-wide dispatcher at construction, so its call
        // still runs on the main thread after the dispatcher is cleared.
        LambdaThread t(nullptr, [&](LambdaThread& self) { self.Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
        platform::SetSyncDispatcher(nullptr);  // later changes do not affect a built thread
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(t.WaitFor(kLong));
    }
    EXPECT_EQ(ranOn, mainId);
}

TEST(Thread, WithoutDispatcherSynchronizeRunsOnTheWorker) {
    // With no dispatcher at all, Synchronize runs its call directly on the worker.
    platform::SetSyncDispatcher(nullptr);
    std::thread::id workerId, ranOn;
    LambdaThread t(nullptr, [&](LambdaThread& self) {
        workerId = std::this_thread::get_id();
        self.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    });
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.WaitFor(kLong));
    EXPECT_EQ(ranOn, workerId);
}

TEST(SyncQueue, ServeUntilTimesOutAndSeesWakes) {
    SyncQueue queue;
    const std::uint32_t start = platform::TickCount();
    // With a predicate that never holds, ServeUntil runs out its 30 ms; 25 leaves slack for tick
    // resolution.
    EXPECT_FALSE(queue.ServeUntil([] { return false; }, 30));
    EXPECT_GE(platform::TicksSince(start), 25u);

    std::atomic<bool> flag{false};
    std::thread setter([&] {
        platform::SleepMs(10);
        flag = true;
        // The flag is set before Wake, so the re-check the wake triggers sees it.
        queue.Wake();
    });
    EXPECT_TRUE(queue.ServeUntil([&] { return flag.load(); }, kLong));
    setter.join();
}

TEST(Thread, PauseEndsEarlyOnTerminateAndOnWake) {
    SyncQueue queue;
    std::atomic<int> phase{0};
    std::atomic<bool> endedByTerminate{false};
    LambdaThread t(&queue, [&](LambdaThread& self) {
        phase = 1;
        // The first Pause's result is ignored; the second one, ended by Terminate, must return
        // true.
        self.Pause(kLong);  // ended by Wake
        phase = 2;
        endedByTerminate = self.Pause(kLong);
    });
    const std::uint32_t start = platform::TickCount();
    ASSERT_TRUE(t.Start());
    while (phase != 1 && platform::TicksSince(start) < kLong) platform::SleepMs(1);
    t.Wake();
    while (phase != 2 && platform::TicksSince(start) < kLong) platform::SleepMs(1);
    t.Terminate();
    ASSERT_TRUE(t.WaitFor(kLong));
    EXPECT_TRUE(endedByTerminate);
    // Both pauses must end early: kLong / 2 is 5 s, against 10 s for either pause alone.
    EXPECT_LT(platform::TicksSince(start), kLong / 2) << "neither pause ran its full length";
}

TEST(Thread, AWakeBeforeThePauseIsNotLost) {
    SyncQueue queue;
    std::atomic<bool> go{false};
    LambdaThread t(&queue, [&](LambdaThread& self) {
        for (int i = 0; !go && i < 10000; ++i) platform::SleepMs(1);
        self.Pause(kLong);
    });
    ASSERT_TRUE(t.Start());
    // The wake is sent while the worker still spins before Pause; that Pause must return at once,
    // so the wake is remembered.
    t.Wake();
    go = true;
    const std::uint32_t start = platform::TickCount();
    ASSERT_TRUE(t.WaitFor(kLong));
    EXPECT_LT(platform::TicksSince(start), kLong / 2);
}

TEST(Thread, AThreadWithoutDispatcherOutlivesTheProcessWideOne) {
    auto queue = std::make_unique<SyncQueue>();
    platform::SetSyncDispatcher(queue.get());
    std::atomic<int> ran{0};
    // kNoSync gives no dispatcher even while a process-wide one is set, so destroying that queue
    // before Start cannot touch this thread.
    LambdaThread t(platform::kNoSync, [&](LambdaThread& self) {
        self.Synchronize([&] { ++ran; });  // runs on the worker: there is no dispatcher
        IdleUntilTerminated(self);
    });
    platform::SetSyncDispatcher(nullptr);
    queue.reset();
    ASSERT_TRUE(t.Start());
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(kLong));
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
