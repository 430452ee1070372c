// The journal's side file ("journal.sqlite.pending" beside it): events that
// waited too long for a journal another program held, appended one a line in
// their order, read back and stored before any newer event once the journal
// can be written, then removed. A line cut short by a crash is dropped.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal_event.h"

namespace journal {

inline constexpr char kSpillSuffix[] = ".pending";

class JournalSpill {
public:
    // Beyond this size nothing more is appended: the file stays small.
    static constexpr std::int64_t kMaxBytes = 4 << 20;

    // The side file of the journal at `journalPath`.
    explicit JournalSpill(const std::string& journalPath);

    // Appends `events` and waits until they are on the disk. In a folder
    // other users may write, the file is opened the way every other file
    // there is (no link followed, another user's file refused to root).
    bool Append(const std::vector<JournalEvent>& events, std::string& error);
    // Every whole event in the file, oldest first; none when it is missing.
    bool Load(std::vector<JournalEvent>& events, std::string& error);
    bool Remove(std::string& error);
    // True when a file is there (left by this run or by an earlier one).
    bool Exists() const;
    const std::string& Path() const { return path_; }

private:
    const std::string path_;
};

// One event as a line of the side file (tab-separated, escaped) and back.
std::string SpillLine(const JournalEvent& event);
bool ParseSpillLine(const std::string& line, JournalEvent& event);

}  // namespace journal
