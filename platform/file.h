// File: the owner of one open file. It opens with exactly the access, share
// mode and disposition its caller gives, moves whole blocks (a transfer fails
// unless every byte moved), reads text lines, and keeps the outcome of the last
// operation in its members instead of throwing.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class File {
public:
    File() = default;
    // Opens at once; see Failed and LastError for the outcome.
    File(std::string_view name, std::uint32_t access, std::uint32_t flags,
          std::uint32_t disposition, std::uint32_t shareMode);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    platform::FileHandle handle = platform::kNoFile;
    bool failed = false;            // the last operation failed
    std::uint32_t lastError = 0;    // errno of the last failed system call; 0 when none
    std::uint32_t lastCount = 0;    // bytes moved by the last Read or Write

    // Refused (false, nothing changed) while a file is open.
    bool Open(std::string_view name, std::uint32_t access, std::uint32_t flags,
              std::uint32_t disposition, std::uint32_t shareMode);
    // False when nothing is open; otherwise the handle is gone even if closing failed.
    bool Close();
    bool IsValid() const { return handle >= 0; }

    // Exactly `count` bytes or failure; after a short read at the end of the
    // file the bytes that were there are in the buffer and in LastCount.
    bool Read(void* buffer, std::uint32_t count);
    bool Write(const void* buffer, std::uint32_t count);

    // One line into `buffer`, zero-terminated: CR bytes are dropped, LF ends the
    // line and is not stored, and a line longer than size - 1 bytes is cut there,
    // the rest coming with the next call. True when this call consumed at least
    // one byte (an empty line gives true), false at the end of the file. A
    // null buffer or a size below 2 cannot hold a byte: false, Failed set.
    bool ReadLine(char* buffer, std::uint32_t size);

    // Waits until what was written has reached the disk.
    bool Flush();

private:
    // ReadLine reads ahead in blocks; Read hands out what it holds first and
    // Write first moves the file position back to where the caller thinks it is.
    bool NextByte(char& byte);
    bool DropReadAhead(int& error);
    void Forget();

    std::vector<char> ahead_;
    std::uint32_t aheadPos_ = 0;
    std::uint32_t aheadEnd_ = 0;
};

}  // namespace platform
