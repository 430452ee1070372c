// The shared queue of synchronised calls: calls run on the owner thread, the
// caller waits for its own call, and a call that throws fails its caller
// only.
#include "platform/sync_call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/thread.h"

namespace {

using platform::SyncCallQueue;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr auto kLong = milliseconds(10000);  // generous bound for anything that must finish

// Serves `queue` on this (the owner) thread until `done` or kLong has passed.
template <typename Done>
bool ServeUntil(SyncCallQueue& queue, Done done) {
    const auto deadline = steady_clock::now() + kLong;
    for (;;) {
        const std::uint64_t seen = queue.Wakes();
        queue.RunPending();
        if (done()) return true;
        if (!queue.WaitForWork(seen, deadline)) return done();
    }
}

TEST(SyncCallQueueTest, CallsRunOnTheOwnerAndTheirCallerWaitsForThem) {
    SyncCallQueue queue;
    const auto owner = std::this_thread::get_id();
    constexpr int kCalls = 20;
    int served = 0;  // touched on the owner only
    bool allOnOwner = true;
    std::atomic<int> seenInOrder{0};
    std::atomic<int> nudges{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            int after = -1;
            queue.Call(
                [&] {
                    allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                    after = ++served;
                },
                [&] { ++nudges; });
            if (after == i + 1) ++seenInOrder;
        }
        finished = true;
        queue.Wake();
    });
    EXPECT_TRUE(ServeUntil(queue, [&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(served, kCalls);
    EXPECT_TRUE(allOnOwner);
    EXPECT_EQ(seenInOrder.load(), kCalls) << "a caller went on before its call had run";
    EXPECT_EQ(nudges.load(), kCalls) << "every queued call tells the owner";
}

TEST(SyncCallQueueTest, AThrowingCallIsRethrownInItsCallerAndTheOwnerGoesOn) {
    SyncCallQueue queue;
    std::string caught;
    std::atomic<bool> laterCallRan{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            queue.Call([] { throw std::runtime_error("report failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        queue.Call([&] { laterCallRan = true; });  // the queue is not stuck
        finished = true;
        queue.Wake();
    });
    bool served = false;
    EXPECT_NO_THROW(served = ServeUntil(queue, [&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(caught, "report failed");
    EXPECT_TRUE(laterCallRan.load());
}

TEST(SyncCallQueueTest, OnTheOwnerACallRunsAtOnceAndRunPendingElsewhereDoesNothing) {
    SyncCallQueue queue;
    EXPECT_TRUE(queue.IsOwner());
    int runs = 0;
    queue.Call([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    // The owner's own call is not caught for it: it throws straight out.
    EXPECT_THROW(queue.Call([] { throw std::logic_error("own"); }), std::logic_error);

    std::atomic<bool> otherIsOwner{true};
    std::atomic<int> otherRan{-1};
    std::thread other([&] {
        otherIsOwner = queue.IsOwner();
        otherRan = queue.RunPending();
    });
    other.join();
    EXPECT_FALSE(otherIsOwner.load());
    EXPECT_EQ(otherRan.load(), 0);
}

TEST(SyncCallQueueTest, WaitForWorkEndsOnAWakeAfterTheLookAndAtItsDeadline) {
    SyncCallQueue queue;
    // A wake that came after `seen` was taken ends the wait at once.
    const std::uint64_t seen = queue.Wakes();
    queue.Wake();
    EXPECT_TRUE(queue.WaitForWork(seen, steady_clock::now() + kLong));
    // Nothing new since the look: the wait runs to its deadline.
    EXPECT_FALSE(queue.WaitForWork(queue.Wakes(), steady_clock::now() + milliseconds(20)));
}

// The plain dispatcher on top of it: a throwing synchronised call ends the
// worker as EndedByException, and the main thread's wait goes on unharmed.
TEST(SyncCallQueueTest, ThroughThePlainDispatcherAThrowingCallEndsTheWorkerOnly) {
    platform::SyncQueue dispatcher;
    class Worker : public platform::Thread {
    public:
        using Thread::Thread;
        ~Worker() override { TerminateAndWait(); }

    protected:
        void Execute() override {
            Synchronize([] { throw std::runtime_error("report failed"); });
        }
    } worker(&dispatcher);
    ASSERT_TRUE(worker.Start());
    bool ended = false;
    EXPECT_NO_THROW(ended = worker.WaitFor(10000));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(worker.EndedByException());
}

}  // namespace
