// Files on Windows: CreateFileW with the system's own share modes, UTF-8 names.
#include "platform/file_system.h"

#include <windows.h>

#include <atomic>
#include <random>

#include "platform/error_text.h"
#include "platform/win32_text.h"

namespace platform {
namespace {

// A zero byte would silently cut the name short and name another file.
bool ToPath(std::string_view name, std::wstring& path, int& error) {
    if (name.find('\0') != std::string_view::npos) {
        error = EINVAL;
        return false;
    }
    path = Utf8ToWide(name);
    return true;
}

int LastError() { return ErrnoFromSystemError(GetLastError()); }

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// What the name is now: 0 missing, 1 a folder, 2 anything else.
int Kind(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
}

}  // namespace

FileHandle OpenFile(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t disposition, std::uint32_t flags, int& error) {
    error = 0;
    std::wstring path;
    if (!ToPath(name, path, error)) return kNoFile;
    DWORD desired = 0;
    if (access & (kGenericRead | kGenericAll)) desired |= GENERIC_READ;
    if (access & (kGenericWrite | kGenericAll)) desired |= GENERIC_WRITE;
    if (access & kFileAppendData) desired |= FILE_APPEND_DATA | SYNCHRONIZE;
    const bool writes = (desired & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0;
    DWORD share = 0;
    if (shareMode & kFileShareRead) share |= FILE_SHARE_READ;
    if (shareMode & kFileShareWrite) share |= FILE_SHARE_WRITE;
    if (shareMode & kFileShareDelete) share |= FILE_SHARE_DELETE;
    DWORD how = 0;
    switch (disposition) {
    case kCreateNew: how = CREATE_NEW; break;
    case kCreateAlways: how = CREATE_ALWAYS; break;
    case kOpenExisting: how = OPEN_EXISTING; break;
    case kOpenAlways: how = OPEN_ALWAYS; break;
    case kTruncateExisting: how = TRUNCATE_EXISTING; break;
    default: error = EINVAL; return kNoFile;
    }
    if ((how == CREATE_ALWAYS || how == TRUNCATE_EXISTING) && !writes) {
        error = EINVAL;
        return kNoFile;
    }
    if (Kind(path) == 1) {
        error = EISDIR;
        return kNoFile;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & kFileFlagSequentialScan) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    const HANDLE h = CreateFileW(path.c_str(), desired, share, nullptr, how, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastError();
        return kNoFile;
    }
    // A device or a pipe is never waited on: regular files only.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        error = EINVAL;
        return kNoFile;
    }
    return reinterpret_cast<FileHandle>(h);
}

bool CloseFile(FileHandle file, int& error) {
    error = 0;
    if (!CloseHandle(AsHandle(file))) {
        error = LastError();
        return false;
    }
    return true;
}

bool ReadFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t& moved, int& error) {
    error = 0;
    moved = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (moved < count) {
        DWORD n = 0;
        if (!::ReadFile(AsHandle(file), bytes + moved, count - moved, &n, nullptr)) {
            error = LastError();
            return false;
        }
        if (n == 0) break;  // end of file
        moved += n;
    }
    return true;
}

bool WriteFile(FileHandle file, const void* buffer, std::uint32_t count, std::uint32_t& moved, int& error) {
    error = 0;
    moved = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (moved < count) {
        DWORD n = 0;
        if (!::WriteFile(AsHandle(file), bytes + moved, count - moved, &n, nullptr)) {
            error = LastError();
            return false;
        }
        if (n == 0) {  // no progress and no reason given: do not spin
            error = EIO;
            return false;
        }
        moved += n;
    }
    return true;
}

bool SeekFile(FileHandle file, std::int64_t offset, SeekFrom from, std::int64_t& position, int& error) {
    error = 0;
    const DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance, at;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(AsHandle(file), distance, &at, method)) {
        error = LastError();
        return false;
    }
    position = at.QuadPart;
    return true;
}

bool FlushFile(FileHandle file, int& error) {
    error = 0;
    if (!FlushFileBuffers(AsHandle(file))) {
        error = LastError();
        return false;
    }
    return true;
}

// A new file in a folder takes the folder's inherited access rules already.
bool InheritFileAccess(FileHandle, std::string_view, int& error) {
    error = 0;
    return true;
}

bool RenameFile(std::string_view from, std::string_view to, int& error) {
    error = 0;
    std::wstring source, target;
    if (!ToPath(from, source, error) || !ToPath(to, target, error)) return false;
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastError();
        return false;
    }
    return true;
}

bool RemoveFile(std::string_view name, int& error) {
    error = 0;
    std::wstring path;
    if (!ToPath(name, path, error)) return false;
    if (!DeleteFileW(path.c_str())) {
        error = LastError();
        return false;
    }
    return true;
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the rename is on disk.
bool FlushFolder(std::string_view, int& error) {
    error = 0;
    return true;
}

// Access to a folder on Windows is by its access list, which every file
// created there inherits; there is no group-writable folder to guard against.
bool FolderShared(std::string_view) { return false; }

namespace {

bool IsTempSuffix(std::wstring_view suffix) {
    if (suffix.size() != 6) return false;
    for (wchar_t c : suffix)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))) return false;
    return true;
}

std::string TempSuffix() {
    static std::atomic<unsigned> counter{0};
    std::mt19937 random(GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^ counter.fetch_add(1) * 40503u);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    return suffix;
}

// Temporaries of earlier saves that were killed: deleting one that an open
// still holds fails, so a save in progress elsewhere keeps its own.
void RemoveStaleTemporaries(const std::wstring& target) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((target + L".??????").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    for (int entries = 0; entries < 10000; ++entries) {
        const std::wstring name = found.cFileName;
        const std::size_t dot = name.rfind(L'.');
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && dot != std::wstring::npos &&
            IsTempSuffix(std::wstring_view(name).substr(dot + 1)))
            DeleteFileW((folder + name).c_str());
        if (!FindNextFileW(search, &found)) break;
    }
    FindClose(search);
}

}  // namespace

bool SaveFileAtomically(std::string_view name, std::string_view bytes, std::uint32_t, int& error) {
    error = 0;
    std::wstring target;
    if (!ToPath(name, target, error)) return false;
    const int kind = Kind(target);
    if (kind == 1) {
        error = EISDIR;
        return false;
    }
    if (bytes.size() > 0xFFFFFFFFu) {
        error = EFBIG;
        return false;
    }
    RemoveStaleTemporaries(target);
    FileHandle file = kNoFile;
    std::string temp;
    for (int attempt = 0; attempt < 16 && file == kNoFile; ++attempt) {
        temp = std::string(name) + "." + TempSuffix();
        file = OpenFile(temp, kGenericWrite, 0, kCreateNew, 0, error);
        if (file == kNoFile && error != EEXIST) return false;
    }
    if (file == kNoFile) return false;
    std::uint32_t moved = 0;
    int ignored = 0;
    const bool written = WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), moved, error) &&
                         FlushFile(file, error);
    CloseFile(file, ignored);
    // The new file keeps the old one's read-only mark. The system refuses to
    // replace a read-only file, so the mark is taken off the old one for the
    // rename and put back should the rename fail.
    const DWORD old = kind == 2 ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    const bool readOnly = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY);
    bool renamed = false;
    if (written && (!readOnly || SetFileAttributesW(target.c_str(), old & ~FILE_ATTRIBUTE_READONLY))) {
        renamed = RenameFile(temp, name, error);
        if (!renamed && readOnly) SetFileAttributesW(target.c_str(), old);
    } else if (written) {
        error = LastError();
    }
    if (!renamed) {
        const int keep = error;
        RemoveFile(temp, ignored);
        error = keep;
        return false;
    }
    if (readOnly) SetFileAttributesW(target.c_str(), GetFileAttributesW(target.c_str()) | FILE_ATTRIBUTE_READONLY);
    return true;
}

}  // namespace platform
