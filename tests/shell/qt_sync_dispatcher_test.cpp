// The Qt binding of synchronised calls: worker calls run on the GUI thread,
// and a GUI thread waiting for a worker keeps serving them.
#include "shell/qt_sync_dispatcher.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/qt_app.h"

namespace {

constexpr std::uint32_t kLong = 10000;  // generous bound for anything that must finish

class LambdaThread : public platform::Thread {
public:
    LambdaThread(platform::ISyncDispatcher* d, std::function<void(LambdaThread&)> body)
        : Thread(d), body_(std::move(body)) {}
    ~LambdaThread() override { TerminateAndWait(); }

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

class QtSyncDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::QtApp(); }
};

TEST_F(QtSyncDispatcherTest, WorkerBlockedInSynchronizeCompletesWhileTheGuiThreadWaits) {
    shell::QtSyncDispatcher dispatcher;
    const auto guiThread = std::this_thread::get_id();
    constexpr int kCalls = 50;
    int served = 0;           // touched on the GUI thread only
    bool allOnGui = true;
    std::atomic<int> seenByWorker{0};
    LambdaThread worker(&dispatcher, [&](LambdaThread& self) {
        for (int i = 0; i < kCalls; ++i) {
            int after = -1;
            self.Synchronize([&] {
                allOnGui = allOnGui && std::this_thread::get_id() == guiThread;
                after = ++served;
            });
            // The call has run by the time Synchronize returns.
            if (after == i + 1) ++seenByWorker;
        }
    });
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(worker.Start());
    // No event loop runs here: only the wait itself can serve the calls.
    ASSERT_TRUE(worker.WaitFor(kLong)) << "the worker stayed blocked in Synchronize";
    EXPECT_LT(clock.elapsed(), static_cast<qint64>(kLong));
    EXPECT_EQ(served, kCalls);
    EXPECT_TRUE(allOnGui);
    EXPECT_EQ(seenByWorker.load(), kCalls);
}

TEST_F(QtSyncDispatcherTest, CallsAreServedByTheRunningEventLoopToo) {
    shell::QtSyncDispatcher dispatcher;
    std::atomic<bool> ran{false};
    LambdaThread worker(&dispatcher, [&](LambdaThread& self) { self.Synchronize([&] { ran = true; }); });
    ASSERT_TRUE(worker.Start());
    // An ordinary event loop, as while the main window is idle.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (worker.Finished()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(kLong, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(worker.Finished());
}

TEST_F(QtSyncDispatcherTest, InvokeOnTheGuiThreadRunsAtOnce) {
    shell::QtSyncDispatcher dispatcher;
    EXPECT_TRUE(dispatcher.IsMainThread());
    int runs = 0;
    dispatcher.Invoke([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    std::atomic<bool> workerSaysMain{true};
    std::thread other([&] { workerSaysMain = dispatcher.IsMainThread(); });
    other.join();
    EXPECT_FALSE(workerSaysMain.load());
}

TEST_F(QtSyncDispatcherTest, ServeUntilEndsAtItsTimeOutAndOnAWake) {
    shell::QtSyncDispatcher dispatcher;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(dispatcher.ServeUntil([] { return false; }, 50));
    EXPECT_GE(clock.elapsed(), 45);
    EXPECT_LT(clock.elapsed(), static_cast<qint64>(kLong));

    // A flag set by another thread, followed by Wake, ends an unbounded wait.
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag = true;
        dispatcher.Wake();
    });
    // Bounded after all, so a lost wake fails the test instead of hanging it.
    EXPECT_TRUE(dispatcher.ServeUntil([&] { return flag.load(); }, kLong));
    setter.join();
}

TEST_F(QtSyncDispatcherTest, AWakeThatRidesOnAQueuedNudgeStillEndsTheWait) {
    // A worker's call nudges the waiting GUI thread; the wait goes round
    // before the nudge event itself is delivered (Windows' event loop wakes
    // on its own message first and sends posted events a little later). The
    // worker then ends and wakes while that nudge is still queued, so its
    // wake posts none of its own: the wait must still look again when the
    // queued nudge arrives, not sleep until its time-out.
    shell::QtSyncDispatcher dispatcher;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dispatcher.Wake();  // its call, queued while the GUI thread sleeps
    });
    int asks = 0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(dispatcher.ServeUntil(
        [&] {
            ++asks;
            if (asks == 2) dispatcher.Wake();  // the worker ends just now
            return asks > 2;
        },
        kLong));
    worker.join();
    EXPECT_LT(clock.elapsed(), static_cast<qint64>(kLong / 2)) << "the wake was lost until the time-out";
}

TEST_F(QtSyncDispatcherTest, AnExceptionInACallEndsTheWorkerNotTheEventLoop) {
    shell::QtSyncDispatcher dispatcher;
    LambdaThread worker(&dispatcher, [&](LambdaThread& self) {
        self.Synchronize([] { throw std::runtime_error("report failed"); });
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.WaitFor(kLong));
    EXPECT_TRUE(worker.EndedByException());
}

// Both dispatchers share one rule: the exception reaches the worker that
// made the call, with its own message, and the main thread's wait goes on.
TEST_F(QtSyncDispatcherTest, AThrowingCallFailsItsWorkerAlikeThroughBothDispatchers) {
    platform::SyncQueue plain;
    shell::QtSyncDispatcher qt;
    const struct {
        const char* name;
        platform::ISyncDispatcher* dispatcher;
    } cases[] = {{"SyncQueue", &plain}, {"QtSyncDispatcher", &qt}};
    for (const auto& c : cases) {
        std::string caught;
        bool laterCallRan = false;
        LambdaThread worker(c.dispatcher, [&](LambdaThread& self) {
            try {
                self.Synchronize([] { throw std::runtime_error("report failed"); });
            } catch (const std::runtime_error& e) {
                caught = e.what();
            }
            self.Synchronize([&] { laterCallRan = true; });
        });
        ASSERT_TRUE(worker.Start()) << c.name;
        bool ended = false;
        EXPECT_NO_THROW(ended = worker.WaitFor(kLong)) << c.name;
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(caught, "report failed") << c.name;
        EXPECT_TRUE(laterCallRan) << c.name;
        EXPECT_FALSE(worker.EndedByException()) << c.name << ": the worker handled it";
    }
}

TEST_F(QtSyncDispatcherTest, InstallMakesItTheProcessWideDispatcherUntilItGoes) {
    {
        auto dispatcher = shell::InstallQtSyncDispatcher();
        EXPECT_EQ(platform::GetSyncDispatcher(), dispatcher.get());
    }
    EXPECT_EQ(platform::GetSyncDispatcher(), nullptr);
}

}  // namespace
