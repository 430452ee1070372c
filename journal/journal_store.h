// The journal's SQLite database (`journal.sqlite` in a program's data folder):
// WAL mode, every batch of events committed and synced, bounded by age and
// count. A file that fails its check is set aside under a new name and a fresh
// journal is started, so recording never stops over a damaged file and the
// damaged one stays for a look; a file it may not read is left alone.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_event.h"

struct sqlite3;

namespace journal {

inline constexpr char kJournalFileName[] = "journal.sqlite";

// The wall clock in seconds, injected so that tests can set it wrong.
using UnixClock = std::function<std::int64_t()>;
std::int64_t UnixNow();

// An event's age is not taken from its own time stamp, which a wrong clock
// may have set anywhere. Each batch is stored at a trusted time: the newest of
// the last trusted time and the clock, where the clock counts only when it
// agrees with its own previous reading (not behind it, and less than
// kClockConfirmSeconds ahead); a clock that jumped is believed from its
// second reading on. Each row keeps that time, and age runs from it: a clock
// set back keeps what it stores for a year like any other row, and no single
// event or reading can make the rest look old.
inline constexpr std::int64_t kClockConfirmSeconds = 7 * 86400;
// One trim removes at most this share (1/n) of the rows however many are due
// (the rest go with later events): no wrong clock empties a journal at once.
inline constexpr std::int64_t kTrimShare = 100;

struct JournalLimits {
    std::int64_t maxEvents = 100000;            // the oldest beyond this count go
    std::int64_t maxAgeSeconds = 365 * 86400;   // rows stored longer ago than this go
};

// True for an event stamped later than `now` by more than a clock's usual
// drift: kept, and shown marked, since the clock that stamped it was wrong.
bool StampedInFuture(const JournalEvent& event, std::int64_t now);

// What a reader asks for; every member left empty matches all.
struct JournalFilter {
    std::string since;     // "YYYY-MM-DD": events of that local day and later
    std::string kind;      // one kind
    std::size_t limit = 0; // at most this many (the newest); 0: no limit
    std::string until;     // "YYYY-MM-DD": events of that local day and earlier
};

class JournalStore {
public:
    explicit JournalStore(std::string path, JournalLimits limits = {}, UnixClock clock = UnixNow);
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // Opens the journal for recording, creating it when missing. A file
    // that SQLite cannot open as a database, or that fails its check, is
    // renamed to "<path>.bad-YYYYMMDD-HHMMSS" (its -wal and -shm with it) and
    // a fresh journal started; Notice then tells why, for the debug window.
    // False, with LastError, only when no journal can be had at all.
    bool Open();
    // Opens an existing journal for reading only (never for writing, so a
    // reader outside the writers' group reads all the same): never creates
    // one, never sets one aside. False, with LastError, when it is missing,
    // may not be read ("нет доступа") or is damaged ("повреждён").
    bool OpenExisting();
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // Stores and commits one event (its id set), then removes what the
    // limits no longer allow. A journal found damaged here is set aside and
    // a fresh one takes the event (Notice set).
    bool Add(JournalEvent& event);
    // The same for several events in one transaction, in their order.
    bool AddAll(std::vector<JournalEvent>& events);
    // How long a statement waits for a lock another program holds before it
    // fails with Busy() set (5 s unless set).
    void SetBusyWaitMs(int ms);
    // The last failure was a lock held by another program (or connection),
    // not a fault of the file: worth trying again later.
    bool Busy() const { return busy_; }
    // The events the filter asks for, newest first.
    bool Read(const JournalFilter& filter, std::vector<JournalEvent>& events);

    // The last state block the journal's events were derived from, per
    // controller (serial number), so that a program started again carries on
    // from it: a flood that goes on is not begun twice, and one that ended
    // while no program watched still ends.
    bool SaveLastState(std::uint32_t serial, const std::vector<std::uint16_t>& regs);
    // False when none is kept for `serial` (or it cannot be read).
    bool LoadLastState(std::uint32_t serial, std::vector<std::uint16_t>& regs);

    const std::string& Path() const { return path_; }
    // Why the journal was set aside and started afresh at the last Open or
    // Add; empty when it was not. Taken (cleared) by TakeNotice.
    std::string TakeNotice();
    bool opResult = false;
    std::string lastError;

private:
    // How an open went: a damaged file (or one that is no journal) is worth
    // setting aside; a missing folder, a busy or read-only journal is not
    // the file's fault.
    enum class Opened { kOk, kDamaged, kFailed };
    // `name`: what SQLite opens, when not the path itself (a URI).
    Opened OpenFile(int flags, const std::string& name = {});
    Opened Prepare(int flags);
    bool OpenForWriting();
    bool SetAside(const std::string& reason);
    int Insert(std::vector<JournalEvent*>& events);
    int TrustedTime(std::int64_t& trusted);
    int Trim(std::int64_t trusted, std::int64_t lastId, std::int64_t added);
    bool AddEvents(std::vector<JournalEvent*> events);
    bool Fail(const std::string& what);
    bool FailCode(int code, const std::string& what);

    const std::string path_;
    const JournalLimits limits_;
    const UnixClock clock_;
    sqlite3* db_ = nullptr;
    int busyWaitMs_;
    bool busy_ = false;
    std::string notice_;
};

}  // namespace journal
