// The journal's writer thread.
#include "journal/journal_writer.h"

#include <chrono>
#include <utility>

namespace journal {

// The store waits only kBusyWaitMs for a lock, so a journal held by another program fails with
// Busy and Write keeps the events for a later retry.
JournalWriter::JournalWriter(std::string path, JournalLimits limits, UnixClock clock)
    : store_(path, limits, std::move(clock)), spill_(path) {
    store_.SetBusyWaitMs(kBusyWaitMs);
}

JournalWriter::~JournalWriter() { Stop(); }

void JournalWriter::SetNoticeWake(std::function<void()> w) { wake_ = std::move(w); }

void JournalWriter::Start() {
    // A second Start leaves the running thread alone.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

void JournalWriter::Post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A full queue drops the job instead of blocking the poster, and the next round of Run
        // reports the count as one notice.
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(job));
        // posted_ counts only accepted jobs, so Flush never waits for dropped ones.
        ++posted_;
    }
    work_.notify_one();
}

bool JournalWriter::Flush(std::uint32_t timeoutMs, std::string& reason) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only jobs posted before this call are awaited. With 10 posted and 7 processed, Flush returns
    // once processed_ reaches 10 and Run found nothing unwritten, even if more jobs arrive
    // meanwhile.
    const std::uint64_t target = posted_;
    const bool reached = thread_.joinable() && done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return processed_ >= target && settled_;
    });
    // A kept trouble reason wins even over a successful wait, since those events were dropped or
    // left in a file.
    if (!trouble_.empty()) {
        reason = trouble_;
        return false;
    }
    // Without a thread no wait happens. A journal held by another program gives its own reason for
    // the timeout.
    if (!reached) {
        reason = !thread_.joinable() ? "журнал событий не открыт"
                 : unsettledReason_.empty() ? "журнал событий не отвечает" : unsettledReason_;
        return false;
    }
    return true;
}

void JournalWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    // Run returns only after the Write and any spill of its last round, so joining waits for both.
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> JournalWriter::TakeNotices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(notices_, {});
}

std::string JournalWriter::Trouble() {
    std::lock_guard<std::mutex> lock(mutex_);
    return trouble_;
}

void JournalWriter::Notice(const std::string& text) {
    if (text.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(text);
    }
    // wake_ runs outside the lock, so it may call TakeNotices without deadlocking.
    if (wake_) wake_();
}

void JournalWriter::NoteTrouble(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first reason is kept, and nothing here clears it.
    if (trouble_.empty()) trouble_ = reason;
}

void JournalWriter::Put(JournalEvent event) { waiting_.push_back(std::move(event)); }

void JournalWriter::SaveLastState(std::uint32_t serial, const std::vector<std::uint16_t>& regs) {
    // A later state for the same serial replaces an unwritten one, so only the newest per
    // controller is saved.
    states_[serial] = regs;
}

bool JournalWriter::LoadLastState(std::uint32_t serial, std::vector<std::uint16_t>& regs) {
    // An unwritten state is newer than the stored one, so it answers first.
    if (const auto kept = states_.find(serial); kept != states_.end()) {
        regs = kept->second;
        return true;
    }
    // A journal held by another program has no say here: the reads go on
    // without it rather than wait.
    return Ready() && store_.LoadLastState(serial, regs);
}

bool JournalWriter::NewestEvent(JournalEvent& newest) {
    // Unwritten events are newer than any stored one, and the last one put is the newest.
    if (!waiting_.empty()) {
        newest = waiting_.back();
        return true;
    }
    // Events in the side file are newer than the store's, so the store's newest would be wrong.
    if (spillWaiting_) return false;
    JournalFilter one;
    one.limit = 1;
    std::vector<JournalEvent> events;
    if (!Ready() || !store_.Read(one, events) || events.empty()) return false;
    newest = events.front();
    return true;
}

bool JournalWriter::Unwritten() const { return !waiting_.empty() || !states_.empty() || spillWaiting_; }

bool JournalWriter::Ready() {
    if (store_.IsOpen()) return true;
    // A failed open is tried again at each call, and a set-aside notice is passed on.
    const bool ok = store_.Open();
    Notice(store_.TakeNotice());
    return ok;
}

void JournalWriter::ToSpill() {
    if (waiting_.empty()) return;
    std::string error;
    // Once in the side file, the events leave memory, and Write stores them before any newer ones.
    if (spill_.Append(waiting_, error)) {
        waiting_.clear();
        spillWaiting_ = true;
        return;
    }
    // Kept in memory, in order, while the side file cannot take them.
    if (!spillNoticed_) Notice("События журнала ждут в памяти: " + error);
    spillNoticed_ = true;
}

bool JournalWriter::Write() {
    if (!Unwritten()) return true;
    // When the journal is busy, everything is kept for a retry, and events spill only past
    // kMaxWaiting. Any other failure drops them.
    const auto failed = [&] {
        Notice(store_.TakeNotice());
        if (store_.Busy()) {
            if (!held_) Notice(kJournalHeldText);
            held_ = true;
            if (waiting_.size() > kMaxWaiting) ToSpill();
            return false;
        }
        // No journal to be had (no access, no folder, no room): the events
        // are dropped, said once and kept as the reason.
        if (!failNoticed_) Notice(store_.lastError);
        failNoticed_ = true;
        NoteTrouble(store_.lastError);
        waiting_.clear();
        states_.clear();
        return false;
    };
    if (!Ready()) return failed();
    // The side file holds the oldest events, so it goes first to keep the store in order. If
    // AddAll fails, spillWaiting_ stays set and the file is tried again.
    if (spillWaiting_) {
        std::vector<JournalEvent> older;
        std::string error;
        if (!spill_.Load(older, error)) {
            // Left for a look; the newer events are not held up by it.
            Notice(error);
            NoteTrouble(error);
            spillWaiting_ = false;
        } else {
            if (!older.empty() && !store_.AddAll(older)) return failed();
            if (!spill_.Remove(error)) Notice(error);
            spillWaiting_ = false;
        }
    }
    if (!waiting_.empty()) {
        if (!store_.AddAll(waiting_)) return failed();
        waiting_.clear();
    }
    // Each state is erased only once saved, so a failure leaves the rest for the next try.
    while (!states_.empty()) {
        const auto first = states_.begin();
        if (!store_.SaveLastState(first->first, first->second)) return failed();
        states_.erase(first);
    }
    Notice(store_.TakeNotice());
    // Everything was taken, so a held journal is reported free and failures may be said again.
    if (held_) Notice(kJournalFreedText);
    held_ = false;
    failNoticed_ = false;
    return true;
}

void JournalWriter::Run() {
    spillWaiting_ = spill_.Exists();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // While something is unwritten, the thread wakes every kRetryMs to retry Write without new
        // jobs.
        if (queue_.empty() && !stopping_) {
            if (Unwritten())
                work_.wait_for(lock, std::chrono::milliseconds(kRetryMs));
            else
                work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        }
        std::deque<Job> jobs;
        // Jobs and Write run without the lock, so Post never blocks on the store.
        jobs.swap(queue_);
        const bool stop = stopping_;
        const std::size_t lost = std::exchange(dropped_, 0);
        lock.unlock();

        if (lost > 0) Notice("Журнал событий не успевает: пропущено событий: " + std::to_string(lost));
        for (Job& job : jobs) job();
        const bool written = Write();
        // No retry follows a stop, so events still in memory go to the side file for the next
        // start, and Flush names that file.
        if (stop && !written && !waiting_.empty()) {
            ToSpill();
            if (spillWaiting_ && waiting_.empty())
                NoteTrouble("журнал событий занят другой программой: события сохранены в файле " + spill_.Path() +
                            " и будут записаны позже");
        }
        const bool now = !Unwritten();

        lock.lock();
        processed_ += jobs.size();
        // Flush succeeds only once processed_ covers its target and settled_ says nothing is left
        // unwritten.
        settled_ = now;
        unsettledReason_ = held_ ? "журнал событий занят другой программой" : "";
        done_.notify_all();
        // Jobs posted during the last round keep the loop going until the queue is empty.
        if (stop && queue_.empty()) return;
    }
}

}  // namespace journal
