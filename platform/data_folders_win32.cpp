// Data folder roots and folder primitives on Windows: the known folders, and
// the executable's own folder.
#include "platform/data_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/win32_text.h"

namespace platform {

namespace {

using detail::Override;

// Either separator is stripped. For example, "D:\Data\/" becomes "D:\Data".
std::string StripTrailingSeparators(std::string path) {
    // "C:\" keeps its separator: without it, it names the drive's current folder.
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string folder;
    // On failure the folder stays empty, which is the root that cannot be had. The text is freed
    // either way, and CoTaskMemFree accepts null.
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) folder = WideToUtf8(path);
    CoTaskMemFree(path);
    return StripTrailingSeparators(folder);
}

}  // namespace

std::string UserDataHome() {
    if (auto o = Override(&FolderRoots::userDataHome)) return StripTrailingSeparators(*o);
    // Data and config share the roaming folder, so both roots return it.
    return KnownFolder(FOLDERID_RoamingAppData);
}

std::string UserConfigHome() {
    if (auto o = Override(&FolderRoots::userConfigHome)) return StripTrailingSeparators(*o);
    return KnownFolder(FOLDERID_RoamingAppData);
}

std::string MachineDataRoot() {
    if (auto o = Override(&FolderRoots::machineDataRoot)) return StripTrailingSeparators(*o);
    return KnownFolder(FOLDERID_ProgramData);
}

std::string ExecutableDir() {
    if (auto o = Override(&FolderRoots::executableDir)) return StripTrailingSeparators(*o);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 6; ++attempt) {
        // When the path does not fit, the call returns the full buffer size, so n < size means the
        // whole path was read.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            const std::size_t slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos) return {};
            // The separator is kept into the strip, so "C:\app.exe" gives "C:\" and not "C:".
            return StripTrailingSeparators(WideToUtf8(path.substr(0, slash + 1)));
        }
        // Six tries cover MAX_PATH (260) up to 8320 characters; after that an empty text is
        // returned.
        buffer.resize(buffer.size() * 2);  // cut short
    }
    return {};
}

bool FolderExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolder(const std::string& path) {
    if (path.empty()) return false;
    if (CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr)) return true;
    // An existing entry counts as success only when it is a folder.
    return GetLastError() == ERROR_ALREADY_EXISTS && FolderExists(path);
}

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    // There is no skip for a leading separator here: it yields an empty first level, which the
    // check below passes over.
    for (std::size_t pos = 0;;) {
        pos = path.find_first_of("\\/", pos);
        const std::string level = path.substr(0, pos);
        // "C:" and a leading separator are no folders to create.
        if (!level.empty() && level.back() != ':' && !FolderExists(level) && !CreateFolder(level)) return false;
        if (pos == std::string::npos) break;
        ++pos;
    }
    return FolderExists(path);
}

bool FolderWritable(const std::string& path) {
    if (!FolderExists(path)) return false;
    // The access list decides, and it is simplest asked by trying.
    std::wstring probe = Utf8ToWide(path);
    if (probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
    // The process and thread ids keep concurrent probes apart under CREATE_NEW. The
    // delete-on-close flag removes the probe when the handle is closed.
    probe += L".write-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetCurrentThreadId());
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Elevation on Windows does not call for another folder.
bool IsSuperuser() { return false; }

std::string ForeignEntry(const std::string& folder) {
    std::wstring pattern = Utf8ToWide(folder);
    if (pattern.empty()) return {};
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    // The wildcard lists every entry of the folder, starting with the one FindFirstFileW puts in
    // found.
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::string name;
    for (int seen = 0; seen < 100000; ++seen) {
        const std::wstring entry = found.cFileName;
        // Sub-folders, reparse points and devices count as foreign here. The pass checks the
        // current entry before moving on, and the walk is bounded at 100000 entries.
        if (entry != L"." && entry != L".." &&
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
            name = WideToUtf8(entry);
            break;
        }
        if (!FindNextFileW(search, &found)) break;
    }
    FindClose(search);
    return name;
}

}  // namespace platform
