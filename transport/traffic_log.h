// TrafficLog: the traffic log of a link. Every line starts with the local time
// to the millisecond; progress texts and one line per byte sent or received.
// Lines end in CR LF and are flushed one by one, so the file is complete up to
// the last line even after a crash. Texts are written as bytes, unconverted.
#pragma once
#include "platform/file_system.h"
#include "platform/local_time.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace transport {

class TrafficLog {
public:
    using Clock = std::function<platform::LocalTime()>;

    // Does not open the file. `clock` gives the time for the stamps (tests pass
    // a fixed one); by default the machine's local time.
    explicit TrafficLog(std::string fileName, Clock clock = platform::LocalTimeNow);
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    void SetActive(bool on);  // on: Open, off: Close
    // Opens for appending (created when missing, never truncated). A file that
    // cannot be opened leaves the log inactive, and every write is skipped;
    // so does a name that is not a regular file (a FIFO is never waited on),
    // and, in a folder other users may write, a link or (for the superuser)
    // another user's file. A new log there is group-writable.
    bool Open();
    void Close();
    bool IsActive() const { return active_; }
    const std::string& GetFileName() const { return fileName_; }

    void WriteText(std::string_view text);
    void WriteText(const char* text);  // nullptr writes an empty text after the stamp
    void WriteOut(const std::uint8_t* bytes, std::size_t count);  // one line per byte sent
    void WriteIn(const std::uint8_t* bytes, std::size_t count);   // one line per byte received

    // The stamp that begins every line: "HH:MM:SS:mmmm:  ".
    static std::string Stamp(const platform::LocalTime& t);

private:
    void WriteLine(std::string_view entry);
    void WriteBytes(const std::uint8_t* bytes, std::size_t count, bool sent);

    std::string fileName_;
    bool active_ = false;
    platform::FileHandle file_ = platform::kNoFile;
    bool failed_ = false;  // a write failed: the rest of the lines are lost
    Clock clock_;
};

}  // namespace transport
