// The journal's SQLite database (`journal.sqlite` in a program's data folder):
// WAL mode, every event committed on its own and synced, bounded by age and
// count. A file that cannot be opened or fails its check is set aside under a
// new name and a fresh journal is started, so recording never stops over a
// damaged file and the damaged one stays for a look.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_event.h"

struct sqlite3;

namespace journal {

inline constexpr char kJournalFileName[] = "journal.sqlite";

struct JournalLimits {
    std::int64_t maxEvents = 100000;            // the oldest beyond this count go
    std::int64_t maxAgeSeconds = 365 * 86400;   // events older than this (from the newest) go
};

// What a reader asks for; every member left empty matches all.
struct JournalFilter {
    std::string since;     // "YYYY-MM-DD": events of that local day and later
    std::string kind;      // one kind
    std::size_t limit = 0; // at most this many (the newest); 0: no limit
};

class JournalStore {
public:
    explicit JournalStore(std::string path, JournalLimits limits = {});
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // Opens the journal for recording, creating it when missing. A file
    // that SQLite cannot open as a database, or that fails its check, is
    // renamed to "<path>.bad-YYYYMMDD-HHMMSS" (its -wal and -shm with it) and
    // a fresh journal started; Notice then tells why, for the debug window.
    // False, with LastError, only when no journal can be had at all.
    bool Open();
    // Opens an existing journal for reading only: never creates one, never
    // sets one aside. False, with LastError, when it is missing or damaged.
    bool OpenExisting();
    void Close();
    bool IsOpen() const { return db != nullptr; }

    // Stores and commits one event (its id set), then removes what the
    // limits no longer allow. A journal found damaged here is set aside and
    // a fresh one takes the event (Notice set).
    bool Add(JournalEvent& event);
    // The events the filter asks for, newest first.
    bool Read(const JournalFilter& filter, std::vector<JournalEvent>& events);

    // The last state block the journal's events were derived from, per
    // controller (serial number), so that a program started again carries on
    // from it: a flood that goes on is not begun twice, and one that ended
    // while no program watched still ends.
    bool SaveLastState(std::uint32_t serial, const std::vector<std::uint16_t>& regs);
    // False when none is kept for `serial` (or it cannot be read).
    bool LoadLastState(std::uint32_t serial, std::vector<std::uint16_t>& regs);

    const std::string& Path() const { return path; }
    // Why the journal was set aside and started afresh at the last Open or
    // Add; empty when it was not. Taken (cleared) by TakeNotice.
    std::string TakeNotice();
    bool OpResult = false;
    std::string LastError;

private:
    // How an open went: a damaged file (or one that is no journal) is worth
    // setting aside; a missing folder, a busy or read-only journal is not
    // the file's fault.
    enum class Opened { kOk, kDamaged, kFailed };
    Opened OpenFile(int flags);
    Opened Prepare();
    bool OpenForWriting();
    bool SetAside(const std::string& reason);
    int Insert(JournalEvent& event);
    bool Fail(const std::string& what);

    const std::string path;
    const JournalLimits limits;
    sqlite3* db = nullptr;
    std::string notice;
};

}  // namespace journal
