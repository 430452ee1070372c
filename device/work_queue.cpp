// The monitor's work queue.
#include "device/work_queue.h"

#include <algorithm>

namespace device {

// Destruction clears the queue, so tasks still queued are dropped and never run.
WorkQueue::~WorkQueue() { Clear(); }

void WorkQueue::Push(const Task& task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(task);
}

bool WorkQueue::Pop(Task& task) {
    std::lock_guard<std::mutex> guard(lock_);
    if (tasks_.empty()) return false;
    task = tasks_.front();
    tasks_.pop_front();
    return true;
}

void WorkQueue::Clear() {
    // Swap out under the lock, release the memory after it.
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The swap empties tasks_ at once. The old tasks are freed when dropped leaves scope,
        // after the guard is released, so deallocation never holds the lock.
        dropped.swap(tasks_);
    }
}

std::size_t WorkQueue::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.size();
}

bool WorkQueue::AddWriteTask(std::uint16_t addr, std::uint16_t count, const std::uint16_t* values) {
    Task task;
    // The default-built Task shows the capacity. A zero count, a count above the data array's
    // size, or a null array is refused before anything is queued.
    if (count == 0 || count > task.data.size() || values == nullptr) return false;
    task.kind = TaskKind::kWrite;
    task.addr = addr;
    task.count = count;
    std::copy_n(values, count, task.data.begin());
    Push(task);
    return true;
}

bool WorkQueue::AddReadSetupTask() {
    Task task;
    task.kind = TaskKind::kReadSetup;
    Push(task);
    return true;
}

}  // namespace device
