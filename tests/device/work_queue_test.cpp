// The monitor's task queue: order, copies, clearing, and one producer with
// one consumer on separate threads.
#include "device/work_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Only kind and addr are set, so a test can tell queued records apart by their address alone.
device::Task Marked(device::TaskKind kind, std::uint16_t addr) {
    device::Task task;
    task.kind = kind;
    task.addr = addr;
    return task;
}

// Push, AddReadSetupTask and raw records share one first-in first-out line, and the read-setup
// task comes out with address 0 and count 0.
TEST(TaskList, PopsInTheOrderPushed) {
    device::WorkQueue list;
    list.Push(Marked(device::TaskKind::kWrite, 10));
    EXPECT_TRUE(list.AddReadSetupTask());
    // The cast value 7 is outside the named kinds, which shows that the queue stores a kind
    // without checking it.
    list.Push(Marked(static_cast<device::TaskKind>(7), 30));  // an unknown kind is still queued; the consumer drops it

    device::Task task;
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.kind, device::TaskKind::kWrite);
    EXPECT_EQ(task.addr, 10);
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.kind, device::TaskKind::kReadSetup);
    EXPECT_EQ(task.addr, 0);
    EXPECT_EQ(task.count, 0);
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.kind, static_cast<device::TaskKind>(7));
    EXPECT_EQ(task.addr, 30);

    // Empty: false, and the caller's record keeps what it had.
    EXPECT_FALSE(list.Pop(task));
    EXPECT_EQ(task.kind, static_cast<device::TaskKind>(7));
    EXPECT_EQ(task.addr, 30);
}

// AddWriteTask copies only the first count values into the task's 32-slot data array and leaves
// every later slot zero.
TEST(TaskList, WriteTaskIsAZeroPaddedCopy) {
    device::WorkQueue list;
    std::array<std::uint16_t, 33> values{};
    values[0] = 1;
    values[1] = 2;
    values[2] = 3;
    values[3] = 4;  // beyond the count: must not travel
    ASSERT_TRUE(list.AddWriteTask(0x0104, 3, values.data()));
    // Overwriting the source after queuing shows that the task holds its own copy and not a
    // pointer into values.
    values.fill(0xEEEE);  // the caller's buffer changes after queuing

    device::Task task;
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.kind, device::TaskKind::kWrite);
    EXPECT_EQ(task.addr, 0x0104);
    EXPECT_EQ(task.count, 3);
    // With count 3, slots 3 to 31 must be zero even though values[3] was 4 when the task was
    // queued.
    std::array<std::uint16_t, 32> expected{};
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    EXPECT_EQ(task.data, expected);

    // Pushed records are copies too.
    device::Task record = Marked(device::TaskKind::kWrite, 5);
    list.Push(record);
    record.addr = 6;
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.addr, 5);

    // The largest write carries all 32 values.
    for (std::uint16_t i = 0; i < 32; ++i) values[i] = static_cast<std::uint16_t>(100 + i);
    // Count 32 is the largest that is accepted, and slot 31 holds 100 + 31 = 131.
    ASSERT_TRUE(list.AddWriteTask(0, 32, values.data()));
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.count, 32);
    EXPECT_EQ(task.data[31], 131);
}

// A refused AddWriteTask returns false and adds nothing, so Count stays at the single read-setup
// task.
TEST(TaskList, RefusedWritesLeaveTheQueueAsItWas) {
    device::WorkQueue list;
    ASSERT_TRUE(list.AddReadSetupTask());
    std::array<std::uint16_t, 40> values{};
    // Count 0 is refused even though the pointer is valid.
    EXPECT_FALSE(list.AddWriteTask(0, 0, values.data()));
    // Count 33 is refused because the task has only 32 slots, even though the source array holds
    // 40 values.
    EXPECT_FALSE(list.AddWriteTask(0, 33, values.data()));
    // A null source is refused even for a count of 1.
    EXPECT_FALSE(list.AddWriteTask(0, 1, nullptr));
    EXPECT_EQ(list.Count(), 1u);
    device::Task task;
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.kind, device::TaskKind::kReadSetup);
    EXPECT_FALSE(list.Pop(task));
}

// After Clear the queue reports empty, and a later Push and Pop work as on a new queue.
TEST(TaskList, ClearDiscardsEverythingAndTheQueueStaysUsable) {
    device::WorkQueue list;
    for (std::uint16_t i = 0; i < 100; ++i) list.Push(Marked(device::TaskKind::kWrite, i));
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    device::Task task;
    EXPECT_FALSE(list.Pop(task));
    list.Push(Marked(device::TaskKind::kWrite, 42));
    ASSERT_TRUE(list.Pop(task));
    EXPECT_EQ(task.addr, 42);
}

TEST(TaskList, DestroyingAFullQueueFreesItsTasks) {
    // LeakSanitizer in the sanitizer pass is what watches this one.
    auto list = std::make_unique<device::WorkQueue>();
    std::array<std::uint16_t, 32> values{};
    // Fifty full 32-value tasks are left queued, so the destructor alone must free them.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(list->AddWriteTask(static_cast<std::uint16_t>(i), 32, values.data()));
    list.reset();
}

// The consumer stops after kTasks records or at the deadline, so a lost task shows up as a short
// seen list instead of a hang.
TEST(TaskList, OneProducerOneConsumerKeepOrderAndLoseNothing) {
    constexpr int kTasks = 20000;
    device::WorkQueue list;
    std::vector<std::uint16_t> seen;
    seen.reserve(kTasks);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

    std::thread consumer([&] {
        device::Task task;
        while (seen.size() < static_cast<std::size_t>(kTasks) && std::chrono::steady_clock::now() < deadline) {
            // A failed Pop here only means the producer has not caught up yet; the consumer yields
            // and tries again.
            if (list.Pop(task)) {
                // The whole record arrives as it was built: count and data match the address.
                if (task.count != 1 + task.addr % 32 || task.data[0] != task.addr ||
                    task.data[task.count - 1] != task.addr)
                    break;
                seen.push_back(task.addr);
            } else {
                std::this_thread::yield();
            }
        }
    });

    std::array<std::uint16_t, 32> values{};
    for (int i = 0; i < kTasks; ++i) {
        const auto addr = static_cast<std::uint16_t>(i);
        values.fill(addr);
        // The count cycles from 1 to 32 with the address, for example address 33 gives 1 + 33 % 32
        // = 2, and every value equals the address, which lets the consumer check the first and
        // last data slot of a record.
        ASSERT_TRUE(list.AddWriteTask(addr, static_cast<std::uint16_t>(1 + addr % 32), values.data()));
    }
    // seen is read only after join, so the consumer thread has finished writing it.
    consumer.join();

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTasks));
    // Addresses are i cast to 16 bits, and 20000 is below 65536, so seen[i] equals i exactly when
    // the order is kept.
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[i], i) << "out of order at " << i;
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
