// Data folder roots and folder primitives on POSIX.
#include "platform/data_folders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using detail::Override;

// A lone "/" is kept so the root stays a path. For example, "/home/u//" becomes "/home/u" and
// "///" becomes "/".
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string HomeFolder() {
    // A HOME that is unset, empty or relative falls through to the user database entry for the
    // real user id.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return StripTrailingSlashes(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf reports -1 when there is no limit, so 16384 bytes are used then. The entry's strings
    // point into this buffer.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384u);
    passwd pw{};
    passwd* found = nullptr;
    // Only an absolute home folder is taken. A failed lookup, a missing entry or a relative path
    // gives the empty text.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return StripTrailingSlashes(found->pw_dir);
    return {};
}

// The XDG rule: the variable when it holds an absolute path (relative ones
// are invalid and ignored), else the fallback below the home folder.
std::string XdgHome(const char* variable, const char* belowHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return StripTrailingSlashes(value);
    std::string home = HomeFolder();
    if (home.empty()) return {};
    // A home of "/" would otherwise give "//.config", so this yields "/.config".
    return (home == "/" ? "" : home) + belowHome;
}

}  // namespace

std::string UserDataHome() {
    if (auto o = Override(&FolderRoots::userDataHome)) return StripTrailingSlashes(*o);
    return XdgHome("XDG_DATA_HOME", "/.local/share");
}

std::string UserConfigHome() {
    if (auto o = Override(&FolderRoots::userConfigHome)) return StripTrailingSlashes(*o);
    return XdgHome("XDG_CONFIG_HOME", "/.config");
}

std::string MachineDataRoot() {
    if (auto o = Override(&FolderRoots::machineDataRoot)) return StripTrailingSlashes(*o);
    return "/var/lib";
}

std::string ExecutableDir() {
    if (auto o = Override(&FolderRoots::executableDir)) return StripTrailingSlashes(*o);
    std::vector<char> buf(4096);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // readlink neither ends the text with a null nor reports truncation, so a result that
        // fills the whole buffer may be cut short.
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<std::size_t>(n));
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) return {};
            // An executable at "/prog" gives slash 0, which is kept as "/" rather than the empty
            // text.
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        // Four tries cover 4096, 8192, 16384 and 32768 bytes; after that an empty text is
        // returned.
        buf.resize(buf.size() * 2);  // the link may have been cut short
    }
    return {};
}

bool FolderExists(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
    if (path.empty()) return false;
    // The process umask narrows 0777. EEXIST counts as success only when the existing entry is a
    // folder.
    if (mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && FolderExists(path);
}

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    // An absolute path starts its search past the leading slash, so the first level is "/a", not
    // the empty text.
    std::size_t pos = path[0] == '/' ? 1 : 0;
    for (;;) {
        pos = path.find('/', pos);
        const std::string level = path.substr(0, pos);
        // A doubled slash gives a level ending in '/', which is skipped. For example, "a//b" tries
        // "a", skips "a/", then tries "a//b".
        if (!level.empty() && level.back() != '/' && !FolderExists(level)) {
            // A level that another process created in the meantime counts as made.
            if (mkdir(level.c_str(), 0700) != 0 && !(errno == EEXIST && FolderExists(level))) return false;
        }
        if (pos == std::string::npos) break;
        ++pos;
    }
    return FolderExists(path);
}

bool FolderWritable(const std::string& path) {
    // Creating an entry needs search permission on the folder as well as write permission.
    return FolderExists(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool IsSuperuser() { return geteuid() == 0; }

std::string ForeignEntry(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    const uid_t me = geteuid();
    std::string found;
    // Bounded: a folder of a million entries is not walked to the end.
    for (int seen = 0; seen < 100000; ++seen) {
        const dirent* entry = readdir(dir);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW, a link is judged as the link itself, not by its target. An
        // entry that cannot be examined counts as foreign.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != me) {
            found = name;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace platform
