// The bridge's log: one line per event on standard error, in the journal's
// style. Under systemd (JOURNAL_STREAM set) each line starts with its syslog
// priority ("<4>") and has no time stamp of its own, the journal adds one;
// elsewhere a local time stamp starts the line.
#pragma once
#include <string>
#include <string_view>

namespace bridge {

// `text` as one line with its line end: a line break inside becomes a blank.
// `stamp` empty: journal form with the priority prefix.
std::string LogLine(int level, std::string_view text, std::string_view stamp);

// Writes lines whole, from any thread.
class StderrLog {
public:
    StderrLog();  // journal form when JOURNAL_STREAM is set
    void Write(int level, const std::string& text);

private:
    const bool journal_;
};

}  // namespace bridge
