// The monitor's work queue: the window appends Task records, the poll thread
// takes them out oldest first between its polls.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace device {

enum class TaskKind : std::int32_t {
    kNone = 0,
    kWrite = 2,      // write Data[0..Count-1] from Addr
    kReadSetup = 3,  // read the settings block again
};

// A plain record, copied by value. Fields a kind does not use, and Data
// entries past Count, stay 0.
struct Task {
    TaskKind kind = TaskKind::kNone;
    std::uint16_t addr = 0;
    std::uint16_t count = 0;
    std::array<std::uint16_t, 32> data{};  // host order, Data[i] goes to Addr + i
};

// First-in first-out queue of task copies for one producer and one consumer
// thread. Its lock is held only inside these calls and never with another
// lock, so the queue cannot take part in a deadlock. Tasks still queued when
// it is destroyed are discarded unexecuted.
class WorkQueue {
public:
    WorkQueue() = default;
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Appends a copy of `task`; the caller's record may change afterwards.
    void Push(const Task& task);
    // Moves the oldest task into `task`. Returns false, leaving `task`
    // untouched, when the queue is empty.
    bool Pop(Task& task);
    // Discards every queued task.
    void Clear();
    // Number of queued tasks at this moment.
    std::size_t Count() const;

    // Queues a write of `count` (1..32) values from `values` starting at
    // register `addr`. Returns false and queues nothing for any other count
    // or a missing value array.
    bool AddWriteTask(std::uint16_t addr, std::uint16_t count, const std::uint16_t* values);
    // Queues a new read of the settings block. Always true.
    bool AddReadSetupTask();

private:
    mutable std::mutex lock_;
    std::deque<Task> tasks_;
};

}  // namespace device
