// The journal's writer thread.
#include "journal/journal_writer.h"

#include <chrono>
#include <utility>

namespace journal {

JournalWriter::JournalWriter(std::string path, JournalLimits limits, UnixClock clock)
    : store(path, limits, std::move(clock)), spill(path) {
    store.SetBusyWaitMs(kBusyWaitMs);
}

JournalWriter::~JournalWriter() { Stop(); }

void JournalWriter::SetNoticeWake(std::function<void()> w) { wake = std::move(w); }

void JournalWriter::Start() {
    if (thread.joinable()) return;
    thread = std::thread([this] { Run(); });
}

void JournalWriter::Post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.size() >= kMaxQueued) {
            ++dropped;
            return;
        }
        queue.push_back(std::move(job));
        ++posted;
    }
    work.notify_one();
}

bool JournalWriter::Flush(std::uint32_t timeoutMs, std::string& reason) {
    std::unique_lock<std::mutex> lock(mutex);
    const std::uint64_t target = posted;
    const bool reached = thread.joinable() && done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return processed >= target && settled;
    });
    if (!trouble.empty()) {
        reason = trouble;
        return false;
    }
    if (!reached) {
        reason = !thread.joinable() ? "журнал событий не открыт"
                 : unsettledReason.empty() ? "журнал событий не отвечает" : unsettledReason;
        return false;
    }
    return true;
}

void JournalWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    work.notify_one();
    if (thread.joinable()) thread.join();
}

std::vector<std::string> JournalWriter::TakeNotices() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(notices, {});
}

std::string JournalWriter::Trouble() {
    std::lock_guard<std::mutex> lock(mutex);
    return trouble;
}

void JournalWriter::Notice(const std::string& text) {
    if (text.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back(text);
    }
    if (wake) wake();
}

void JournalWriter::NoteTrouble(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    if (trouble.empty()) trouble = reason;
}

void JournalWriter::Put(JournalEvent event) { waiting.push_back(std::move(event)); }

void JournalWriter::SaveLastState(std::uint32_t serial, const std::vector<std::uint16_t>& regs) {
    states[serial] = regs;
}

bool JournalWriter::LoadLastState(std::uint32_t serial, std::vector<std::uint16_t>& regs) {
    if (const auto kept = states.find(serial); kept != states.end()) {
        regs = kept->second;
        return true;
    }
    // A journal held by another program has no say here: the reads go on
    // without it rather than wait.
    return Ready() && store.LoadLastState(serial, regs);
}

bool JournalWriter::NewestEvent(JournalEvent& newest) {
    if (!waiting.empty()) {
        newest = waiting.back();
        return true;
    }
    if (spillWaiting) return false;
    JournalFilter one;
    one.limit = 1;
    std::vector<JournalEvent> events;
    if (!Ready() || !store.Read(one, events) || events.empty()) return false;
    newest = events.front();
    return true;
}

bool JournalWriter::Unwritten() const { return !waiting.empty() || !states.empty() || spillWaiting; }

bool JournalWriter::Ready() {
    if (store.IsOpen()) return true;
    const bool ok = store.Open();
    Notice(store.TakeNotice());
    return ok;
}

void JournalWriter::ToSpill() {
    if (waiting.empty()) return;
    std::string error;
    if (spill.Append(waiting, error)) {
        waiting.clear();
        spillWaiting = true;
        return;
    }
    // Kept in memory, in order, while the side file cannot take them.
    if (!spillNoticed) Notice("События журнала ждут в памяти: " + error);
    spillNoticed = true;
}

bool JournalWriter::Write() {
    if (!Unwritten()) return true;
    const auto failed = [&] {
        Notice(store.TakeNotice());
        if (store.Busy()) {
            if (!held) Notice(kJournalHeldText);
            held = true;
            if (waiting.size() > kMaxWaiting) ToSpill();
            return false;
        }
        // No journal to be had (no access, no folder, no room): the events
        // are dropped, said once and kept as the reason.
        if (!failNoticed) Notice(store.lastError);
        failNoticed = true;
        NoteTrouble(store.lastError);
        waiting.clear();
        states.clear();
        return false;
    };
    if (!Ready()) return failed();
    if (spillWaiting) {
        std::vector<JournalEvent> older;
        std::string error;
        if (!spill.Load(older, error)) {
            // Left for a look; the newer events are not held up by it.
            Notice(error);
            NoteTrouble(error);
            spillWaiting = false;
        } else {
            if (!older.empty() && !store.AddAll(older)) return failed();
            if (!spill.Remove(error)) Notice(error);
            spillWaiting = false;
        }
    }
    if (!waiting.empty()) {
        if (!store.AddAll(waiting)) return failed();
        waiting.clear();
    }
    while (!states.empty()) {
        const auto first = states.begin();
        if (!store.SaveLastState(first->first, first->second)) return failed();
        states.erase(first);
    }
    Notice(store.TakeNotice());
    if (held) Notice(kJournalFreedText);
    held = false;
    failNoticed = false;
    return true;
}

void JournalWriter::Run() {
    spillWaiting = spill.Exists();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (queue.empty() && !stopping) {
            if (Unwritten())
                work.wait_for(lock, std::chrono::milliseconds(kRetryMs));
            else
                work.wait(lock, [&] { return !queue.empty() || stopping; });
        }
        std::deque<Job> jobs;
        jobs.swap(queue);
        const bool stop = stopping;
        const std::size_t lost = std::exchange(dropped, 0);
        lock.unlock();

        if (lost > 0) Notice("Журнал событий не успевает: пропущено событий: " + std::to_string(lost));
        for (Job& job : jobs) job();
        const bool written = Write();
        if (stop && !written && !waiting.empty()) {
            ToSpill();
            if (spillWaiting && waiting.empty())
                NoteTrouble("журнал событий занят другой программой: события сохранены в файле " + spill.Path() +
                            " и будут записаны позже");
        }
        const bool now = !Unwritten();

        lock.lock();
        processed += jobs.size();
        settled = now;
        unsettledReason = held ? "журнал событий занят другой программой" : "";
        done.notify_all();
        if (stop && queue.empty()) return;
    }
}

}  // namespace journal
