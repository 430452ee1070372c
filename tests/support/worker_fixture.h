// What the tests of both worker threads share: the thread under test, the
// view that records its reports, a private log folder, and the queue on which
// the test's own thread serves the synchronised calls until a condition holds
// or a bound runs out.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "platform/thread.h"
#include "transport/link_thread.h"
#include "support/temp_dir.h"

namespace testsupport {

// `View` records the statuses in `statuses`; `Thread` is one of the two
// worker thread classes.
template <class View, class Thread>
class WorkerThreadFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kLong = 15000;

    ~WorkerThreadFixture() override { Stop(); }

    // Binds the thread to loopback and the private log folder and starts it.
    void Launch(std::unique_ptr<Thread> made) {
        thread = std::move(made);
        thread->localInterface = "127.0.0.1";
        thread->logDir = logs.path() + "/";
        ASSERT_TRUE(thread->Start());
    }
    bool Until(const std::function<bool()>& done, std::uint32_t limit = kLong) {
        return queue.ServeUntil(done, limit);
    }
    bool UntilStatus(transport::LinkStatus status, std::uint32_t limit = kLong) {
        return Until([&] { return !view.statuses.empty() && view.statuses.back() == status; }, limit);
    }
    // Until `status` has been shown at least once since the `from`th status
    // (a status the thread passes through may be gone again at the next look).
    bool UntilStatusSince(transport::LinkStatus status, std::size_t from, std::uint32_t limit = kLong) {
        return Until(
            [&] {
                const auto first = view.statuses.begin() + static_cast<std::ptrdiff_t>(std::min(from, view.statuses.size()));
                return std::find(first, view.statuses.end(), status) != view.statuses.end();
            },
            limit);
    }
    void Stop() {
        if (thread) thread->TerminateAndWait();
    }

    platform::SyncQueue queue;
    View view;
    TempDir logs;
    std::unique_ptr<Thread> thread;
};

}  // namespace testsupport
