/*
 * File wraps one platform file handle with a read-ahead block and records the outcome of each call
 * in failed, lastError and lastCount. ReadLine takes bytes one at a time through NextByte, which
 * refills the block from the file. Read first hands out any bytes still buffered, then reads the
 * rest directly. Write first seeks back over the buffered bytes through DropReadAhead, so the file
 * position matches what the caller has consumed. Open refuses while a handle is held, and Close,
 * which the destructor calls, resets the block through Forget.
 */
#include "platform/file.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
// NextByte refills up to this many bytes at once, so ReadLine reads the file in blocks rather than
// byte by byte.
constexpr std::uint32_t kReadAhead = 4096;
}

File::File(std::string_view name, std::uint32_t access, std::uint32_t flags,
             std::uint32_t disposition, std::uint32_t shareMode) {
    Open(name, access, flags, disposition, shareMode);
}

File::~File() { Close(); }

void File::Forget() {
    // The handle is dropped without being closed, and any buffered bytes are discarded with it.
    handle = platform::kNoFile;
    aheadPos_ = aheadEnd_ = 0;
}

bool File::Open(std::string_view name, std::uint32_t access, std::uint32_t flags,
                 std::uint32_t disposition, std::uint32_t shareMode) {
    // Opening over an open handle fails without touching failed or lastError.
    if (handle != platform::kNoFile) return false;
    lastError = 0;
    int error = 0;
    handle = platform::OpenFile(name, access, shareMode, disposition, flags, error);
    failed = handle == platform::kNoFile;
    if (failed) lastError = static_cast<std::uint32_t>(error);
    aheadPos_ = aheadEnd_ = 0;
    return !failed;
}

bool File::Close() {
    if (handle == platform::kNoFile) return false;
    lastError = 0;
    int error = 0;
    failed = !platform::CloseFile(handle, error);
    if (failed) lastError = static_cast<std::uint32_t>(error);
    // Forget runs even when closing failed, so the handle is never closed a second time.
    Forget();
    return !failed;
}

bool File::Read(void* buffer, std::uint32_t count) {
    lastCount = 0;
    if (handle == platform::kNoFile || buffer == nullptr) {
        failed = true;
        return false;
    }
    lastError = 0;
    auto* bytes = static_cast<char*>(buffer);
    // For example, with 10 bytes buffered and a count of 25, 10 are copied here and 15 are read
    // from the file, giving a lastCount of 25.
    const std::uint32_t taken = std::min(count, aheadEnd_ - aheadPos_);
    if (taken > 0) std::memcpy(bytes, ahead_.data() + aheadPos_, taken);
    aheadPos_ += taken;
    std::uint32_t moved = 0;
    int error = 0;
    bool ok = true;
    if (taken < count) ok = platform::ReadFile(handle, bytes + taken, count - taken, moved, error);
    lastCount = taken + moved;
    // A short read counts as a failure, so reaching end of file before count bytes sets failed
    // even when no error code came back.
    failed = !ok || lastCount != count;
    if (failed) lastError = static_cast<std::uint32_t>(error);
    return !failed;
}

// The file position sits after the whole block read ahead. For example, with 4096 bytes read and
// 100 handed out, it seeks by -3996 to the byte after the last one the caller got.
bool File::DropReadAhead(int& error) {
    const std::uint32_t unread = aheadEnd_ - aheadPos_;
    // The block is cleared before the seek, so a failed seek still leaves no stale bytes to hand
    // out.
    aheadPos_ = aheadEnd_ = 0;
    if (unread == 0) return true;
    std::int64_t position = 0;
    return platform::SeekFile(handle, -static_cast<std::int64_t>(unread), platform::SeekFrom::Current,
                              position, error);
}

bool File::Write(const void* buffer, std::uint32_t count) {
    lastCount = 0;
    if (handle == platform::kNoFile || buffer == nullptr) {
        failed = true;
        return false;
    }
    lastError = 0;
    int error = 0;
    std::uint32_t moved = 0;
    // DropReadAhead must run first, or the write would land after the block read ahead instead of
    // after the bytes consumed.
    const bool ok = DropReadAhead(error) && platform::WriteFile(handle, buffer, count, moved, error);
    lastCount = moved;
    failed = !ok || lastCount != count;
    if (failed) lastError = static_cast<std::uint32_t>(error);
    return !failed;
}

bool File::Flush() {
    if (handle == platform::kNoFile) {
        failed = true;
        return false;
    }
    lastError = 0;
    int error = 0;
    failed = !platform::FlushFile(handle, error);
    if (failed) lastError = static_cast<std::uint32_t>(error);
    return !failed;
}

// One byte of the file, with Failed, LastError and LastCount as a one-byte
// Read would leave them.
bool File::NextByte(char& byte) {
    // The block is refilled only once every buffered byte has been handed out, and it is allocated
    // on first use.
    if (aheadPos_ == aheadEnd_) {
        if (ahead_.empty()) ahead_.resize(kReadAhead);
        lastError = 0;
        std::uint32_t moved = 0;
        int error = 0;
        const bool ok = platform::ReadFile(handle, ahead_.data(), kReadAhead, moved, error);
        // Bytes that arrived before an error are still handed out; the error
        // comes back with the next refill.
        if (moved == 0) {
            lastCount = 0;
            failed = true;
            if (!ok) lastError = static_cast<std::uint32_t>(error);
            return false;
        }
        aheadPos_ = 0;
        aheadEnd_ = moved;
    }
    byte = ahead_[aheadPos_++];
    lastCount = 1;
    failed = false;
    return true;
}

bool File::ReadLine(char* buffer, std::uint32_t size) {
    if (handle == platform::kNoFile) return false;
    // A size of 1 holds only the terminator, so an empty text is stored and the call fails.
    if (buffer == nullptr || size < 2) {
        if (buffer != nullptr && size == 1) buffer[0] = '\0';
        failed = true;
        return false;
    }
    std::uint32_t stored = 0;
    bool consumed = false;
    char byte = 0;
    // One byte is kept for the terminator. A longer line stops at size-1 bytes, and the rest comes
    // back with the next call.
    while (stored < size - 1 && NextByte(byte)) {
        consumed = true;
        // A '\r' is dropped wherever it appears, so "ab\r\n" gives "ab".
        if (byte == '\r') continue;
        if (byte == '\n') break;
        buffer[stored++] = byte;
    }
    buffer[stored] = '\0';
    // The result is true when any byte was consumed, so a bare "\n" gives true with an empty text,
    // while end of file gives false.
    return consumed;
}

}  // namespace platform
