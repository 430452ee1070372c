// The journal's SQLite database.
#include "journal/journal_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/file_system.h"
#include "platform/local_time.h"

namespace journal {

namespace {

constexpr int kBusyWaitMs = 5000;
// A clock that runs a little ahead of another is no wrong clock.
constexpr std::int64_t kClockDriftSeconds = 3600;

// One prepared statement, finalised on scope exit.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { code = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return code == SQLITE_OK; }
    sqlite3_stmt* get() const { return stmt_; }
    int code = SQLITE_OK;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A code that says the file is no sound database.
bool IsDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A code that says another connection holds the lock: nothing wrong with the
// file, and worth another try.
bool IsBusy(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
}

// The system refused the open: the file is someone else's to read, or (in a
// shared folder) a link or another user's file this program will not follow.
bool IsRefused(int systemError) {
    return systemError == EACCES || systemError == EPERM || systemError == ELOOP;
}

std::string RefusedText(int systemError) {
    switch (systemError) {
        case ELOOP: return "нет доступа: вместо файла символическая ссылка";
        case EPERM: return "нет доступа: файл другого пользователя";
        default: return "нет доступа";
    }
}

std::string Column(sqlite3_stmt* s, int i) {
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? reinterpret_cast<const char*>(text) : "";
}

bool PathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path as the path part of a "file:" URI.
std::string UriPath(const std::string& path) {
    std::string uri;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c == '\\' ? '/' : c;
        }
    }
    return uri;
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "YYYYMMDD-HHMMSS" of the local time now.
std::string CompactTimeNow() {
    const platform::LocalTime t = platform::LocalTimeNow();
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// Runs statements without results; the error text in `error`.
int Exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return code;
}

bool HasEventsTable(sqlite3* db) {
    Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'events'");
    return s.Ok() && sqlite3_step(s.get()) == SQLITE_ROW;
}

bool HasAnyTable(sqlite3* db) {
    Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table'");
    return s.Ok() && sqlite3_step(s.get()) == SQLITE_ROW;
}

// SQLite opens the journal and its side files (-wal, -shm, -journal) by name
// itself; in a folder other users may write, a link planted there between a
// check and the open would let a program run by root create or alter a file
// anywhere. Its Unix layer takes our open in place of its own, which holds
// the rules for a shared folder on the descriptor it returns. All of SQLite's
// Unix layers share the one table, set once before any connection opens.
// (Its Windows layer has no such call to replace.)
void GuardSharedFolderOpens() {
#ifndef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall)
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&platform::OpenForLibrary));
    });
#endif
}

}  // namespace

std::int64_t UnixNow() { return TimeNow().unix; }

bool StampedInFuture(const JournalEvent& event, std::int64_t now) { return event.time.unix > now + kClockDriftSeconds; }

JournalStore::JournalStore(std::string p, JournalLimits l, UnixClock c)
    : path_(std::move(p)), limits_(l), clock_(c ? std::move(c) : UnixClock(UnixNow)), busyWaitMs_(kBusyWaitMs) {}

void JournalStore::SetBusyWaitMs(int ms) {
    busyWaitMs_ = ms;
    if (db_) sqlite3_busy_timeout(db_, busyWaitMs_);
}

JournalStore::~JournalStore() { Close(); }

void JournalStore::Close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::string JournalStore::TakeNotice() { return std::exchange(notice_, std::string()); }

bool JournalStore::Fail(const std::string& what) {
    lastError = what;
    opResult = false;
    return false;
}

bool JournalStore::FailCode(int code, const std::string& what) {
    busy_ = IsBusy(code);
    return Fail(what);
}

JournalStore::Opened JournalStore::OpenFile(int flags, const std::string& name) {
    Close();
    busy_ = false;
    GuardSharedFolderOpens();
    // SQLite resolves links in the name before it opens anything, so a link
    // planted before that is refused here, and one planted after it by the
    // guarded open.
    if (platform::FolderShared(FolderOf(path_))) flags |= SQLITE_OPEN_NOFOLLOW;
    const int code = sqlite3_open_v2(name.empty() ? path_.c_str() : name.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        const int extended = db_ ? sqlite3_extended_errcode(db_) : code;
        const int systemError = extended == SQLITE_CANTOPEN_SYMLINK ? ELOOP : db_ ? sqlite3_system_errno(db_) : 0;
        Fail(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
        Close();
        if (IsRefused(systemError)) {
            // Not the file's fault: it stays where it is, untouched.
            Fail(RefusedText(systemError));
            return Opened::kFailed;
        }
        // A path that is there but cannot be opened as a file (a folder)
        // counts as damaged: it is set aside.
        return (code & 0xFF) == SQLITE_CANTOPEN && PathExists(path_) ? Opened::kDamaged : Opened::kFailed;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyWaitMs_);
    const Opened opened = Prepare(flags);
    if (opened != Opened::kOk) Close();
    return opened;
}

JournalStore::Opened JournalStore::Prepare(int flags) {
    std::string error;
    const auto failed = [&](int code) {
        const int systemError = sqlite3_system_errno(db_);
        FailCode(code, error.empty() ? sqlite3_errmsg(db_) : error);
        if ((code & 0xFF) == SQLITE_CANTOPEN && IsRefused(systemError)) {
            Fail(RefusedText(systemError));
            return Opened::kFailed;
        }
        // SQLITE_ERROR here: a database of some other program whose tables
        // do not fit ours.
        return IsDamage(code) || (code & 0xFF) == SQLITE_ERROR ? Opened::kDamaged : Opened::kFailed;
    };
    const bool writable = !sqlite3_db_readonly(db_, "main");
    if (!writable && (flags & SQLITE_OPEN_READWRITE)) {
        Fail("нет доступа на запись");
        return Opened::kFailed;
    }
    {
        Statement check(db_, "PRAGMA quick_check");
        if (!check.Ok()) return failed(check.code);
        const int code = sqlite3_step(check.get());
        if (code != SQLITE_ROW) return failed(code);
        const std::string result = Column(check.get(), 0);
        if (result != "ok") {
            Fail(result);
            return Opened::kDamaged;
        }
    }
    // A table of this name from some other program must fit what we run;
    // looked at before anything is written, so such a file is set aside as
    // it was found.
    // A reader may come upon a journal its writer has only just created:
    // nothing in it yet is no damage.
    if (!writable && !HasEventsTable(db_) && !HasAnyTable(db_)) return Opened::kOk;
    if (!writable || HasEventsTable(db_)) {
        Statement probe(db_, "SELECT id, unix, time, serial, address, kind, text, detail FROM events LIMIT 0");
        if (!probe.Ok()) return failed(probe.code);
    }
    if (!writable) return Opened::kOk;
    // WAL: a reader never blocks the writer and a crash never leaves a torn
    // page. FULL: each commit is on the disk before Add returns, so a power
    // cut (likely enough where water runs) loses no event either.
    if (const int code = Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", error)) return failed(code);
    {
        const int code = Exec(db_,
                              "CREATE TABLE IF NOT EXISTS events("
                              " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              " unix INTEGER NOT NULL,"
                              " time TEXT NOT NULL,"
                              " serial INTEGER,"
                              " address INTEGER,"
                              " kind TEXT NOT NULL,"
                              " text TEXT NOT NULL,"
                              " detail TEXT NOT NULL DEFAULT '',"
                              " seen INTEGER);"
                              "CREATE INDEX IF NOT EXISTS events_unix ON events(unix);"
                              "CREATE TABLE IF NOT EXISTS last_state(serial INTEGER PRIMARY KEY, regs BLOB NOT NULL);"
                              "CREATE TABLE IF NOT EXISTS clock(name TEXT PRIMARY KEY, unix INTEGER NOT NULL);",
                              error);
        if (code) return failed(code);
    }
    // A journal of an earlier version: its rows have no stored time and age
    // by their own.
    if (Statement probe(db_, "SELECT seen FROM events LIMIT 0"); !probe.Ok()) {
        if (const int code = Exec(db_, "ALTER TABLE events ADD COLUMN seen INTEGER", error)) return failed(code);
    }
    if (const int code = Exec(db_, "CREATE INDEX IF NOT EXISTS events_seen ON events(coalesce(seen, unix))", error))
        return failed(code);
    return Opened::kOk;
}

bool JournalStore::SetAside(const std::string& reason) {
    Close();
    const std::string stamp = CompactTimeNow();
    std::string aside = path_ + ".bad-" + stamp;
    for (int n = 2; PathExists(aside) && n < 100; ++n) aside = path_ + ".bad-" + stamp + "-" + std::to_string(n);
    int error = 0;
    if (!platform::RenameFile(path_, aside, error))
        return Fail("журнал событий повреждён (" + reason + ") и не переименован");
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = path_ + suffix;
        if (PathExists(side)) platform::RenameFile(side, aside + suffix, error);
    }
    platform::FlushFolder(FolderOf(path_), error);
    notice_ = "Журнал событий повреждён (" + reason + "): файл сохранён как " + NameOf(aside) + ", начат новый";
    return true;
}

bool JournalStore::OpenForWriting() {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    Opened opened = OpenFile(flags);
    if (opened == Opened::kDamaged) {
        if (!SetAside(lastError)) return false;
        opened = OpenFile(flags);
    }
    if (opened != Opened::kOk) return Fail("журнал событий не открыт: " + lastError);
    busy_ = false;
    return opResult = true;
}

bool JournalStore::Open() {
    notice_.clear();
    return OpenForWriting();
}

bool JournalStore::OpenExisting() {
    notice_.clear();
    if (!PathExists(path_)) return Fail("нет журнала событий " + path_);
    // Read-only: a reader needs no write access to the file or its folder.
    Opened opened = OpenFile(SQLITE_OPEN_READONLY);
    if (opened == Opened::kOk) return opResult = true;
    // No writer at work (no -wal file), and a reader who may not create the
    // -shm file beside it (one outside the shared folder's group): the file
    // alone holds every event, and is read as it stands.
    if (opened == Opened::kFailed && !busy_ && !PathExists(path_ + "-wal")) {
        const std::string error = lastError;
        if (OpenFile(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, "file:" + UriPath(path_) + "?immutable=1") == Opened::kOk)
            return opResult = true;
        lastError = error;
    }
    return Fail((opened == Opened::kDamaged ? "журнал событий повреждён: " : "журнал событий не открыт: ") + lastError);
}

int JournalStore::TrustedTime(std::int64_t& trusted) {
    const std::int64_t now = clock_();
    std::int64_t last = 0;
    bool haveTrusted = false;
    bool haveLast = false;
    {
        Statement read(db_, "SELECT name, unix FROM clock");
        if (!read.Ok()) return read.code;
        int code;
        while ((code = sqlite3_step(read.get())) == SQLITE_ROW) {
            const std::string name = Column(read.get(), 0);
            const std::int64_t value = sqlite3_column_int64(read.get(), 1);
            if (name == "trusted") trusted = value, haveTrusted = true;
            if (name == "last") last = value, haveLast = true;
        }
        if (code != SQLITE_DONE) return code;
    }
    const bool confirmed = haveLast && now >= last && now - last < kClockConfirmSeconds;
    if (!haveTrusted)
        trusted = now;  // a journal's first batch: nothing else to go by
    else if (confirmed)
        trusted = std::max(trusted, now);
    Statement write(db_, "INSERT OR REPLACE INTO clock(name, unix) VALUES('trusted', ?1), ('last', ?2)");
    if (!write.Ok()) return write.code;
    sqlite3_bind_int64(write.get(), 1, trusted);
    sqlite3_bind_int64(write.get(), 2, now);
    const int code = sqlite3_step(write.get());
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

int JournalStore::Insert(std::vector<JournalEvent*>& events) {
    std::int64_t reference = 0;
    if (const int code = TrustedTime(reference)) return code;
    Statement insert(db_,
                     "INSERT INTO events(unix, time, serial, address, kind, text, detail, seen) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert.Ok()) return insert.code;
    std::int64_t lastId = 0;
    for (JournalEvent* e : events) {
        sqlite3_stmt* s = insert.get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        sqlite3_bind_int64(s, 1, e->time.unix);
        sqlite3_bind_text(s, 2, e->time.local.c_str(), -1, SQLITE_TRANSIENT);
        if (e->serial) sqlite3_bind_int64(s, 3, e->serial);
        if (e->address) sqlite3_bind_int(s, 4, e->address);
        sqlite3_bind_text(s, 5, e->kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 6, e->text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 7, e->detail.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 8, reference);
        if (const int code = sqlite3_step(s); code != SQLITE_DONE) return code;
        lastId = sqlite3_last_insert_rowid(db_);
        e->id = lastId;
    }
    return Trim(reference, lastId, static_cast<std::int64_t>(events.size()));
}

int JournalStore::Trim(std::int64_t trusted, std::int64_t lastId, std::int64_t added) {
    std::int64_t rows = 0;
    {
        Statement count(db_, "SELECT count(*) FROM events");
        if (!count.Ok()) return count.code;
        if (const int code = sqlite3_step(count.get()); code != SQLITE_ROW) return code;
        rows = sqlite3_column_int64(count.get(), 0);
    }
    const std::int64_t share = std::max<std::int64_t>(1, rows / kTrimShare);
    // The oldest rows first: the ids only grow, so the count bound is a range
    // of ids. The count bound takes at least what was added, so the journal
    // never grows past it.
    struct Bound {
        const char* sql;
        std::int64_t limit;
        std::int64_t most;
    };
    const Bound bounds[] = {
        {"DELETE FROM events WHERE id IN (SELECT id FROM events WHERE coalesce(seen, unix) < ?1 ORDER BY id LIMIT ?2)",
         trusted - limits_.maxAgeSeconds, share},
        {"DELETE FROM events WHERE id IN (SELECT id FROM events WHERE id <= ?1 ORDER BY id LIMIT ?2)",
         lastId - limits_.maxEvents, std::max(share, added)},
    };
    for (const Bound& b : bounds) {
        Statement trim(db_, b.sql);
        if (!trim.Ok()) return trim.code;
        sqlite3_bind_int64(trim.get(), 1, b.limit);
        sqlite3_bind_int64(trim.get(), 2, b.most);
        if (const int code = sqlite3_step(trim.get()); code != SQLITE_DONE) return code;
    }
    return SQLITE_OK;
}

bool JournalStore::AddEvents(std::vector<JournalEvent*> events) {
    notice_.clear();
    busy_ = false;
    if (!db_ && !OpenForWriting()) return false;
    const auto store = [&] {
        std::string error;
        int code = Exec(db_, "BEGIN IMMEDIATE", error);
        if (code == SQLITE_OK) {
            code = Insert(events);
            if (code == SQLITE_OK) code = Exec(db_, "COMMIT", error);
        }
        if (code != SQLITE_OK) {
            lastError = sqlite3_errmsg(db_);
            if (sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK", error);
            for (JournalEvent* e : events) e->id = 0;
        }
        return code;
    };
    const int code = store();
    if (code == SQLITE_OK) return opResult = true;
    if (!IsDamage(code)) return FailCode(code, "событие не записано в журнал: " + lastError);
    // Damaged under our hands: set it aside, start afresh, store the events there.
    const std::string reason = lastError;
    if (!SetAside(reason)) return false;
    const std::string setAside = notice_;
    if (!OpenForWriting()) return false;
    notice_ = setAside;
    if (const int again = store(); again != SQLITE_OK) return FailCode(again, "событие не записано в журнал: " + lastError);
    return opResult = true;
}

bool JournalStore::Add(JournalEvent& event) { return AddEvents({&event}); }

bool JournalStore::AddAll(std::vector<JournalEvent>& events) {
    std::vector<JournalEvent*> all;
    for (JournalEvent& e : events) all.push_back(&e);
    return AddEvents(std::move(all));
}

bool JournalStore::Read(const JournalFilter& filter, std::vector<JournalEvent>& events) {
    events.clear();
    if (!db_) return Fail("журнал событий не открыт");
    busy_ = false;
    Statement select(db_,
                     "SELECT id, unix, time, serial, address, kind, text, detail FROM events "
                     "WHERE (?1 = '' OR time >= ?1) AND (?2 = '' OR kind = ?2) AND (?4 = '' OR substr(time, 1, 10) <= ?4) "
                     "ORDER BY id DESC LIMIT ?3");
    if (!select.Ok()) {
        // A journal not yet written to.
        if ((select.code & 0xFF) == SQLITE_ERROR && !HasAnyTable(db_)) return opResult = true;
        return FailCode(select.code, sqlite3_errmsg(db_));
    }
    sqlite3_stmt* s = select.get();
    sqlite3_bind_text(s, 1, filter.since.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, filter.kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, filter.limit ? static_cast<sqlite3_int64>(filter.limit) : -1);
    sqlite3_bind_text(s, 4, filter.until.c_str(), -1, SQLITE_TRANSIENT);
    int code;
    while ((code = sqlite3_step(s)) == SQLITE_ROW) {
        JournalEvent e;
        e.id = sqlite3_column_int64(s, 0);
        e.time.unix = sqlite3_column_int64(s, 1);
        e.time.local = Column(s, 2);
        e.serial = static_cast<std::uint32_t>(sqlite3_column_int64(s, 3));
        e.address = static_cast<std::uint8_t>(sqlite3_column_int(s, 4));
        e.kind = Column(s, 5);
        e.text = Column(s, 6);
        e.detail = Column(s, 7);
        events.push_back(std::move(e));
    }
    if (code != SQLITE_DONE) {
        events.clear();
        return FailCode(code, sqlite3_errmsg(db_));
    }
    return opResult = true;
}

bool JournalStore::SaveLastState(std::uint32_t serial, const std::vector<std::uint16_t>& regs) {
    if (!db_) return Fail("журнал событий не открыт");
    Statement save(db_, "INSERT OR REPLACE INTO last_state(serial, regs) VALUES(?1, ?2)");
    if (!save.Ok()) return Fail(sqlite3_errmsg(db_));
    // Two bytes a register, low byte first.
    std::string bytes;
    for (const std::uint16_t r : regs) {
        bytes += static_cast<char>(r & 0xFF);
        bytes += static_cast<char>(r >> 8);
    }
    sqlite3_bind_int64(save.get(), 1, serial);
    sqlite3_bind_blob(save.get(), 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    if (const int code = sqlite3_step(save.get()); code != SQLITE_DONE) return FailCode(code, sqlite3_errmsg(db_));
    return opResult = true;
}

bool JournalStore::LoadLastState(std::uint32_t serial, std::vector<std::uint16_t>& regs) {
    regs.clear();
    if (!db_) return Fail("журнал событий не открыт");
    Statement load(db_, "SELECT regs FROM last_state WHERE serial = ?1");
    if (!load.Ok()) return Fail(sqlite3_errmsg(db_));
    sqlite3_bind_int64(load.get(), 1, serial);
    if (const int code = sqlite3_step(load.get()); code != SQLITE_ROW)
        return FailCode(code, code == SQLITE_DONE ? "нет состояния" : sqlite3_errmsg(db_));
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(load.get(), 0));
    const int n = sqlite3_column_bytes(load.get(), 0);
    for (int i = 0; i + 1 < n; i += 2) regs.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return opResult = true;
}

}  // namespace journal
