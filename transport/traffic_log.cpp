#include "transport/traffic_log.h"

#include <cstdio>
#include <utility>

namespace transport {

TrafficLog::TrafficLog(std::string fileName, Clock clock)
    : fileName_(std::move(fileName)), clock_(std::move(clock)) {}

TrafficLog::~TrafficLog() { Close(); }

void TrafficLog::SetActive(bool on) {
    if (on)
        Open();
    else
        Close();
}

bool TrafficLog::Open() {
    Close();
    if (fileName_.empty()) return false;
    // A fresh open clears any failure left by an earlier open or write, so a
    // log whose folder has since appeared (or whose disk has room again) works
    // once more. Bytes go out exactly as written: CR LF line ends included.
    int error = 0;
    file_ = platform::OpenFile(fileName_, platform::kFileAppendData, platform::kFileShareRead | platform::kFileShareWrite,
                              platform::kOpenAlways, platform::kFileFlagSharedFolder, error);
    failed_ = false;
    active_ = file_ != platform::kNoFile;
    return active_;
}

void TrafficLog::Close() {
    if (file_ != platform::kNoFile) {
        int error = 0;
        platform::CloseFile(file_, error);
        file_ = platform::kNoFile;
    }
    active_ = false;
}

std::string TrafficLog::Stamp(const platform::LocalTime& t) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%04d:  ", t.hour, t.minute,
                                t.second, t.millisecond);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void TrafficLog::WriteLine(std::string_view entry) {
    if (!active_ || file_ == platform::kNoFile || failed_) return;
    std::string line = Stamp(clock_ ? clock_() : platform::LocalTimeNow());
    line.append(entry);
    line.append("\r\n");
    // One write per line, unbuffered: the line reaches the file whole.
    std::uint32_t moved = 0;
    int error = 0;
    if (!platform::WriteFile(file_, line.data(), static_cast<std::uint32_t>(line.size()), moved, error)) failed_ = true;
}

void TrafficLog::WriteText(std::string_view text) { WriteLine(text); }

void TrafficLog::WriteText(const char* text) {
    WriteLine(text ? std::string_view(text) : std::string_view());
}

void TrafficLog::WriteBytes(const std::uint8_t* bytes, std::size_t count, bool sent) {
    if (!bytes || !active_) return;
    for (std::size_t i = 0; i < count; ++i) {
        char entry[16];
        // Sent bytes in the left column, received bytes further right.
        if (sent)
            std::snprintf(entry, sizeof entry, " %02X   >  ", bytes[i]);
        else
            std::snprintf(entry, sizeof entry, "      <  %02X", bytes[i]);
        WriteLine(entry);
    }
}

void TrafficLog::WriteOut(const std::uint8_t* bytes, std::size_t count) {
    WriteBytes(bytes, count, true);
}

void TrafficLog::WriteIn(const std::uint8_t* bytes, std::size_t count) {
    WriteBytes(bytes, count, false);
}

}  // namespace transport
