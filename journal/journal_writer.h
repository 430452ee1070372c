// The journal's own writer: a thread that takes the front ends' work in order
// and stores the events, so that no window or command ever waits on the
// database. A journal held by another program is tried again every so often
// while the events wait in memory, in order; when too many wait they go to
// the side file (journal_spill.h), stored first once the journal is free.
// Nothing is lost at the end either: what cannot be stored then goes to the
// side file.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_event.h"
#include "journal/journal_spill.h"
#include "journal/journal_store.h"

namespace journal {

// Said once when the journal is found held, for the debug window and the
// status bar.
inline constexpr char kJournalHeldText[] = "Журнал событий занят другой программой: события ждут записи";
inline constexpr char kJournalFreedText[] = "Журнал событий снова доступен: ожидавшие события записаны";

class JournalWriter {
public:
    using Job = std::function<void()>;

    // How long the writer's statements wait for a lock before it lets go and
    // tries again later, and how often it tries.
    static constexpr int kBusyWaitMs = 200;
    static constexpr std::uint32_t kRetryMs = 500;
    // Events waiting in memory beyond this go to the side file.
    static constexpr std::size_t kMaxWaiting = 500;
    // Work handed over and not yet taken beyond this (the writer itself
    // stuck on a disk) is dropped, counted and said: the poll goes on.
    static constexpr std::size_t kMaxQueued = 100000;

    JournalWriter(std::string path, JournalLimits limits, UnixClock clock);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // ---- the owner's side (any thread; never waits on the disk) ----
    void Start();
    void Post(Job job);
    // Waits up to `timeoutMs` until every event of the work posted so far is
    // stored. False, with the reason, when it is not: the journal could not
    // be had, or another program still holds it.
    bool Flush(std::uint32_t timeoutMs, std::string& reason);
    // Stores what it can in one try, puts the rest in the side file, and
    // ends the thread.
    void Stop();
    // The notices since the last call, oldest first.
    std::vector<std::string> TakeNotices();
    // Called on the writer's thread when a notice is waiting (a window queues
    // its TakeNotices on its own thread). Set before Start.
    void SetNoticeWake(std::function<void()> wake);
    // The first reason an event was not stored (or is waiting in the side
    // file), since the start; empty when none.
    std::string Trouble();

    // ---- the writer's side (jobs only) ----
    void Put(JournalEvent event);
    void SaveLastState(std::uint32_t serial, const std::vector<std::uint16_t>& regs);
    bool LoadLastState(std::uint32_t serial, std::vector<std::uint16_t>& regs);
    // The newest event in the journal or waiting for it; false when there is
    // none or it cannot be told now (a journal another program holds, events
    // in the side file).
    bool NewestEvent(JournalEvent& newest);

private:
    void Run();
    // Stores the side file, the waiting events and states; false when they
    // must wait (another program holds the journal) or could not be had.
    bool Write();
    bool Ready();
    void ToSpill();
    void Notice(const std::string& text);
    void NoteTrouble(const std::string& reason);
    bool Unwritten() const;

    JournalStore store_;
    JournalSpill spill_;

    // The writer's own.
    std::vector<JournalEvent> waiting_;
    std::map<std::uint32_t, std::vector<std::uint16_t>> states_;
    bool held_ = false;
    bool failNoticed_ = false;
    bool spillNoticed_ = false;
    bool spillWaiting_ = false;  // the side file holds events older than `waiting`

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    std::uint64_t posted_ = 0;     // jobs handed over
    std::uint64_t processed_ = 0;  // jobs run, and their events stored or given up
    bool settled_ = true;          // nothing waits to be stored after `processed`
    std::string unsettledReason_;
    bool stopping_ = false;
    std::size_t dropped_ = 0;
    std::vector<std::string> notices_;
    std::string trouble_;
    std::function<void()> wake_;
    std::thread thread_;
};

}  // namespace journal
