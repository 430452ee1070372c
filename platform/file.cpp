#include "platform/file.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
constexpr std::uint32_t kReadAhead = 4096;
}

File::File(std::string_view name, std::uint32_t access, std::uint32_t flags,
             std::uint32_t disposition, std::uint32_t shareMode) {
    Open(name, access, flags, disposition, shareMode);
}

File::~File() { Close(); }

void File::Forget() {
    Handle = platform::kNoFile;
    aheadPos_ = aheadEnd_ = 0;
}

bool File::Open(std::string_view name, std::uint32_t access, std::uint32_t flags,
                 std::uint32_t disposition, std::uint32_t shareMode) {
    if (Handle != platform::kNoFile) return false;
    LastError = 0;
    int error = 0;
    Handle = platform::OpenFile(name, access, shareMode, disposition, flags, error);
    Failed = Handle == platform::kNoFile;
    if (Failed) LastError = static_cast<std::uint32_t>(error);
    aheadPos_ = aheadEnd_ = 0;
    return !Failed;
}

bool File::Close() {
    if (Handle == platform::kNoFile) return false;
    LastError = 0;
    int error = 0;
    Failed = !platform::CloseFile(Handle, error);
    if (Failed) LastError = static_cast<std::uint32_t>(error);
    Forget();
    return !Failed;
}

bool File::Read(void* buffer, std::uint32_t count) {
    LastCount = 0;
    if (Handle == platform::kNoFile || buffer == nullptr) {
        Failed = true;
        return false;
    }
    LastError = 0;
    auto* bytes = static_cast<char*>(buffer);
    const std::uint32_t taken = std::min(count, aheadEnd_ - aheadPos_);
    if (taken > 0) std::memcpy(bytes, ahead_.data() + aheadPos_, taken);
    aheadPos_ += taken;
    std::uint32_t moved = 0;
    int error = 0;
    bool ok = true;
    if (taken < count) ok = platform::ReadFile(Handle, bytes + taken, count - taken, moved, error);
    LastCount = taken + moved;
    Failed = !ok || LastCount != count;
    if (Failed) LastError = static_cast<std::uint32_t>(error);
    return !Failed;
}

bool File::DropReadAhead(int& error) {
    const std::uint32_t unread = aheadEnd_ - aheadPos_;
    aheadPos_ = aheadEnd_ = 0;
    if (unread == 0) return true;
    std::int64_t position = 0;
    return platform::SeekFile(Handle, -static_cast<std::int64_t>(unread), platform::SeekFrom::Current,
                              position, error);
}

bool File::Write(const void* buffer, std::uint32_t count) {
    LastCount = 0;
    if (Handle == platform::kNoFile || buffer == nullptr) {
        Failed = true;
        return false;
    }
    LastError = 0;
    int error = 0;
    std::uint32_t moved = 0;
    const bool ok = DropReadAhead(error) && platform::WriteFile(Handle, buffer, count, moved, error);
    LastCount = moved;
    Failed = !ok || LastCount != count;
    if (Failed) LastError = static_cast<std::uint32_t>(error);
    return !Failed;
}

bool File::Flush() {
    if (Handle == platform::kNoFile) {
        Failed = true;
        return false;
    }
    LastError = 0;
    int error = 0;
    Failed = !platform::FlushFile(Handle, error);
    if (Failed) LastError = static_cast<std::uint32_t>(error);
    return !Failed;
}

// One byte of the file, with Failed, LastError and LastCount as a one-byte
// Read would leave them.
bool File::NextByte(char& byte) {
    if (aheadPos_ == aheadEnd_) {
        if (ahead_.empty()) ahead_.resize(kReadAhead);
        LastError = 0;
        std::uint32_t moved = 0;
        int error = 0;
        const bool ok = platform::ReadFile(Handle, ahead_.data(), kReadAhead, moved, error);
        // Bytes that arrived before an error are still handed out; the error
        // comes back with the next refill.
        if (moved == 0) {
            LastCount = 0;
            Failed = true;
            if (!ok) LastError = static_cast<std::uint32_t>(error);
            return false;
        }
        aheadPos_ = 0;
        aheadEnd_ = moved;
    }
    byte = ahead_[aheadPos_++];
    LastCount = 1;
    Failed = false;
    return true;
}

bool File::ReadLine(char* buffer, std::uint32_t size) {
    if (Handle == platform::kNoFile) return false;
    if (buffer == nullptr || size < 2) {
        if (buffer != nullptr && size == 1) buffer[0] = '\0';
        Failed = true;
        return false;
    }
    std::uint32_t stored = 0;
    bool consumed = false;
    char byte = 0;
    while (stored < size - 1 && NextByte(byte)) {
        consumed = true;
        if (byte == '\r') continue;
        if (byte == '\n') break;
        buffer[stored++] = byte;
    }
    buffer[stored] = '\0';
    return consumed;
}

}  // namespace platform
