// The monitor's work queue.
#include "device/work_queue.h"

#include <algorithm>

TASK_LIST::~TASK_LIST() { Clear(); }

void TASK_LIST::Push(const TASK& task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(task);
}

bool TASK_LIST::Pop(TASK& task) {
    std::lock_guard<std::mutex> guard(lock_);
    if (tasks_.empty()) return false;
    task = tasks_.front();
    tasks_.pop_front();
    return true;
}

void TASK_LIST::Clear() {
    // Swap out under the lock, release the memory after it.
    std::deque<TASK> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        dropped.swap(tasks_);
    }
}

std::size_t TASK_LIST::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.size();
}

bool TASK_LIST::AddWriteTask(std::uint16_t addr, std::uint16_t count, const std::uint16_t* values) {
    TASK task;
    if (count == 0 || count > task.Data.size() || values == nullptr) return false;
    task.Kind = TK_WRITE;
    task.Addr = addr;
    task.Count = count;
    std::copy_n(values, count, task.Data.begin());
    Push(task);
    return true;
}

bool TASK_LIST::AddReadSetupTask() {
    TASK task;
    task.Kind = TK_READ_SETUP;
    Push(task);
    return true;
}
