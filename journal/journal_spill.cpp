// The journal's side file for events that could not wait.
#include "journal/journal_spill.h"

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "platform/error_text.h"
#include "platform/file_system.h"

namespace journal {

namespace {

// Each field is escaped, so fields hold no tab and no newline, and each event takes exactly one
// line.
constexpr char kSeparator = '\t';

// A backslash is doubled, so Unescaped can tell a literal backslash followed by t from an escaped
// tab.
void AppendEscaped(std::string& line, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\t': line += "\\t"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            default: line += c;
        }
    }
}

// A backslash takes the next character: t, n and r become control characters, and any other
// character (a second backslash included) stands for itself. A lone trailing backslash is kept as
// it is.
std::string Unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            text += field[i];
            continue;
        }
        const char next = field[++i];
        text += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return text;
}

template <typename T>
bool Number(std::string_view field, T& value) {
    // The whole field must be the number. "12x", an empty field or a value out of T's range
    // (from_chars reports result_out_of_range) all fail.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    return ec == std::errc() && end == field.data() + field.size();
}

// Closes the file on every path out.
struct FileCloser {
    platform::FileHandle handle = platform::kNoFile;
    ~FileCloser() {
        // The close result is ignored, as the path out has already been decided.
        int ignored = 0;
        if (handle != platform::kNoFile) platform::CloseFile(handle, ignored);
    }
};

}  // namespace

std::string SpillLine(const JournalEvent& e) {
    // Fields in order: unix, local time, kind, text, detail, serial, address. That makes seven
    // fields, six tabs and a closing newline. The id is not written.
    std::string line = std::to_string(e.time.unix);
    for (const std::string* field : {&e.time.local, &e.kind, &e.text, &e.detail}) {
        line += kSeparator;
        AppendEscaped(line, *field);
    }
    line += kSeparator + std::to_string(e.serial) + kSeparator + std::to_string(e.address) + '\n';
    return line;
}

bool ParseSpillLine(const std::string& line, JournalEvent& e) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // The text after the last tab also becomes a field, so "a\tb" gives two fields.
    for (std::size_t tab; (tab = line.find(kSeparator, start)) != std::string::npos; start = tab + 1)
        fields.emplace_back(line.data() + start, tab - start);
    fields.emplace_back(line.data() + start, line.size() - start);
    unsigned address = 0;
    // The address is read wider than a byte so that a value above 255 is refused rather than
    // wrapped.
    if (fields.size() != 7 || !Number(fields[0], e.time.unix) || !Number(fields[5], e.serial) ||
        !Number(fields[6], address) || address > 255)
        return false;
    e.time.local = Unescaped(fields[1]);
    e.kind = Unescaped(fields[2]);
    e.text = Unescaped(fields[3]);
    e.detail = Unescaped(fields[4]);
    e.address = static_cast<std::uint8_t>(address);
    // The event has no row yet. An empty kind makes the line count as unreadable.
    e.id = 0;
    return !e.kind.empty();
}

JournalSpill::JournalSpill(const std::string& journalPath) : path_(journalPath + kSpillSuffix) {}

// symlink_status counts a link as present even when its target is missing. An error gives false.
bool JournalSpill::Exists() const {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path_, error));
}

bool JournalSpill::Append(const std::vector<JournalEvent>& events, std::string& error) {
    std::string bytes;
    // The lines are built before the open, so the file is held only for the write.
    for (const JournalEvent& e : events) bytes += SpillLine(e);
    int code = 0;
    FileCloser file;
    file.handle = platform::OpenFile(path_, platform::kFileAppendData, platform::kFileShareRead, platform::kOpenAlways,
                                     platform::kFileFlagSharedFolder, code);
    std::int64_t size = 0;
    std::uint32_t moved = 0;
    if (file.handle == platform::kNoFile ||
        !platform::SeekFile(file.handle, 0, platform::SeekFrom::End, size, code)) {
        error = "файл " + path_ + " не открыт (" + platform::SystemErrorText(code) + ")";
        return false;
    }
    // The batch is refused whole. Example: a file of 4,194,000 bytes and a 500-byte batch pass
    // kMaxBytes (4,194,304), so nothing is appended.
    if (size + static_cast<std::int64_t>(bytes.size()) > kMaxBytes) {
        error = "файл " + path_ + " переполнен";
        return false;
    }
    if (!platform::WriteFile(file.handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), moved, code) ||
        !platform::FlushFile(file.handle, code)) {
        error = "файл " + path_ + " не записан (" + platform::SystemErrorText(code) + ")";
        return false;
    }
    return true;
}

bool JournalSpill::Load(std::vector<JournalEvent>& events, std::string& error) {
    events.clear();
    int code = 0;
    FileCloser file;
    file.handle = platform::OpenFile(path_, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                                     platform::kOpenExisting, platform::kFileFlagSharedFolder, code);
    if (file.handle == platform::kNoFile) {
        // A missing file counts as success with no events.
        if (code == ENOENT) return true;
        error = "файл " + path_ + " не открыт (" + platform::SystemErrorText(code) + ")";
        return false;
    }
    std::string bytes;
    char buffer[65536];
    // Starting with moved at 1 enters the loop. It ends on a read of 0 bytes, or once more than
    // kMaxBytes is held, which can be up to one buffer past the limit.
    for (std::uint32_t moved = 1; moved > 0 && bytes.size() <= static_cast<std::size_t>(kMaxBytes);) {
        if (!platform::ReadFile(file.handle, buffer, sizeof buffer, moved, code)) {
            error = "файл " + path_ + " не прочитан (" + platform::SystemErrorText(code) + ")";
            return false;
        }
        bytes.append(buffer, moved);
    }
    // Only whole lines: the last one may have been cut by a crash.
    for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        JournalEvent e;
        if (ParseSpillLine(bytes.substr(start, end - start), e)) events.push_back(std::move(e));
    }
    return true;
}

bool JournalSpill::Remove(std::string& error) {
    int code = 0;
    // A file that is already gone counts as removed.
    if (platform::RemoveFile(path_, code) || code == ENOENT) return true;
    error = "файл " + path_ + " не удалён (" + platform::SystemErrorText(code) + ")";
    return false;
}

}  // namespace journal
