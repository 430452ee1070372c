/*
 * Formats each event as a single line and writes it whole to standard error. One process-wide
 * mutex and a flush per line keep lines from different threads apart. In journal form the stamp
 * passed in is empty, so LogLine puts the priority prefix instead.
 */
#include "bridge/log_line.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/local_time.h"

namespace bridge {

std::string LogLine(int level, std::string_view text, std::string_view stamp) {
    std::string line;
    if (stamp.empty())
        line = "<" + std::to_string(level) + ">";
    else
        line = std::string(stamp) + " ";
    // Only '\n' and '\r' are replaced, so a multi-line text stays one entry.
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    return line;
}

StderrLog::StderrLog() : journal_(std::getenv("JOURNAL_STREAM") != nullptr) {}

void StderrLog::Write(int level, const std::string& text) {
    static std::mutex writing;
    const std::string line = LogLine(level, text, journal_ ? "" : platform::TimestampText());
    std::lock_guard<std::mutex> lock(writing);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace bridge
