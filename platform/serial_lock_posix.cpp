// UUCP lock files for serial devices, and the flock holder of a device.
#include "platform/serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform {

namespace {

std::mutex settingsMutex;
SerialLockSettings settings;

// Lock files this process holds, for ReleaseSerialLocks.
std::mutex heldMutex;
std::vector<std::string> held;

// The PID in a lock file: ten ASCII characters (HDB) or a binary int (old
// UUCP); 0 when it holds none.
int ReadLockPid(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0) return binary;
    }
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

bool Alive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The lock file is written whole under a name of its own, then linked to its
// final name: another program never sees it half-written, and of two
// programs only one gets the name.
bool WriteTemp(const std::string& temp) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool ok = ::write(fd, text, static_cast<std::size_t>(n)) == n;
    ::close(fd);
    // Readable by everyone, whatever the umask: other programs check it.
    ::chmod(temp.c_str(), 0644);
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

void SetSerialLockSettings(const SerialLockSettings& s) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = s;
}

SerialLockSettings GetSerialLockSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

std::string SerialLockName(const std::string& devicePath, const SerialLockSettings& s) {
    char real[PATH_MAX];
    if (!::realpath(devicePath.c_str(), real)) return "";
    std::string name = real;
    const std::string dev = "/dev/";
    if (name.compare(0, dev.size(), dev) != 0) return "";
    name.erase(0, dev.size());
    if (name.compare(0, 4, "pts/") == 0 && !s.pseudoTerminals) return "";
    std::replace(name.begin(), name.end(), '/', '_');
    return name.empty() ? "" : "LCK.." + name;
}

SerialLock::Outcome SerialLock::Take(const std::string& devicePath) {
    Release();
    holder_ = 0;
    const SerialLockSettings s = GetSerialLockSettings();
    const std::string name = SerialLockName(devicePath, s);
    if (name.empty() || s.folder.empty()) return Outcome::kSkipped;
    const std::string path = s.folder + "/" + name;
    const std::string temp = s.folder + "/LTMP." + std::to_string(::getpid()) + "." + name.substr(5);
    ::unlink(temp.c_str());
    // A folder this user cannot write: the convention is not for us to
    // keep, and the port is still held by its own locks.
    if (!WriteTemp(temp)) return Outcome::kSkipped;
    Outcome outcome = Outcome::kSkipped;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::link(temp.c_str(), path.c_str()) == 0) {
            outcome = Outcome::kTaken;
            break;
        }
        if (errno != EEXIST) break;
        const int pid = ReadLockPid(path);
        if (pid == -1) continue;  // gone meanwhile: try again
        bool ours = false;
        if (pid == ::getpid()) {
            std::lock_guard<std::mutex> lock(heldMutex);
            ours = std::find(held.begin(), held.end(), path) != held.end();
        }
        // Another port of this very process, or another live process.
        if (ours || (pid != ::getpid() && Alive(pid))) {
            holder_ = pid;
            outcome = Outcome::kBusy;
            break;
        }
        // Left behind by a process that has ended.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) break;
    }
    ::unlink(temp.c_str());
    if (outcome == Outcome::kTaken) {
        path_ = path;
        std::lock_guard<std::mutex> lock(heldMutex);
        held.push_back(path);
    }
    return outcome;
}

void SerialLock::Release() {
    if (path_.empty()) return;
    if (ReadLockPid(path_) == ::getpid()) ::unlink(path_.c_str());
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        held.erase(std::remove(held.begin(), held.end(), path_), held.end());
    }
    path_.clear();
}

void ReleaseSerialLocks() {
    std::lock_guard<std::mutex> lock(heldMutex);
    for (const std::string& path : held)
        if (ReadLockPid(path) == ::getpid()) ::unlink(path.c_str());
    held.clear();
}

int FlockHolderPid(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    for (int lines = 0; lines < 100000 && std::getline(locks, line); ++lines) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; waiters show "->".
        std::istringstream in(line);
        std::string number, kind, mode, access, where;
        int pid = 0;
        if (!(in >> number >> kind) || kind != "FLOCK") continue;
        if (!(in >> mode >> access >> pid >> where)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
            return pid;
    }
    return 0;
}

}  // namespace platform
