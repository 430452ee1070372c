#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <ctime>
#include <random>

namespace platform {
namespace {

// A zero byte would silently cut the name short and name another file.
bool ToPath(std::string_view name, std::string& path, int& error) {
    if (name.find('\0') != std::string_view::npos) {
        error = EINVAL;
        return false;
    }
    path.assign(name);
    return true;
}

// Share modes ride on open file description locks, which conflict between two
// opens of a file whether they are in one process or in two, and vanish with
// the last descriptor of an open. Each open marks what it does and what it
// denies with a one-byte lock in one of four regions far beyond any real data,
// then looks whether another open holds a lock in a region that conflicts.
// The lock's own type is whatever the descriptor may take (a read lock needs
// read access, a write lock write access); the look-up sees either type.
// Two opens racing each other can both be refused, never both admitted:
// each marks before it looks, and the kernel orders lock operations.
enum Region : int { kDoesRead, kDoesWrite, kDeniesRead, kDeniesWrite };

constexpr off_t kRegionSize = off_t{1} << 32;
constexpr off_t kRegionBase = off_t{1} << 60;

off_t RegionStart(Region region) { return kRegionBase + region * kRegionSize; }

// Marks are spread over the region so that two write-only opens, whose marks
// are exclusive locks, do not collide; a collision just picks another byte.
std::uint64_t NextMarkOffset() {
    static std::atomic<std::uint64_t> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t z = (static_cast<std::uint64_t>(getpid()) << 32) ^
                      static_cast<std::uint64_t>(ts.tv_nsec) ^
                      (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;  // splitmix64 finaliser
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) % static_cast<std::uint64_t>(kRegionSize);
}

int Mark(int fd, Region region, bool readable) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct flock fl {};
        fl.l_type = readable ? F_RDLCK : F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = RegionStart(region) + static_cast<off_t>(NextMarkOffset());
        fl.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return errno;
    }
    return kErrorSharingViolation;
}

// 1: another open holds a mark in the region; 0: none does; -1: errno says why not known.
int MarkedElsewhere(int fd, Region region) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = RegionStart(region);
    fl.l_len = kRegionSize;
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

bool LocksUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// 0 when the open may stand beside every other open of the file, else an errno.
int ApplyShareMode(int fd, bool reads, bool writes, bool readable, std::uint32_t shareMode) {
    const bool sharesRead = (shareMode & kFileShareRead) != 0;
    const bool sharesWrite = (shareMode & kFileShareWrite) != 0;
    struct Want {
        bool on;
        Region mark;
        Region conflict;  // the region whose marks make this open impossible
    };
    const Want wants[] = {
        {reads, kDoesRead, kDeniesRead},
        {writes, kDoesWrite, kDeniesWrite},
        {!sharesRead, kDeniesRead, kDoesRead},
        {!sharesWrite, kDeniesWrite, kDoesWrite},
    };
    for (const Want& w : wants) {
        if (!w.on) continue;
        if (const int err = Mark(fd, w.mark, readable); err != 0) {
            // A file system without locks cannot keep share modes at all;
            // refusing every open there would leave the file unusable.
            return LocksUnsupported(err) ? 0 : err;
        }
    }
    for (const Want& w : wants) {
        if (!w.on) continue;
        const int held = MarkedElsewhere(fd, w.conflict);
        if (held < 0) return errno;
        if (held > 0) return kErrorSharingViolation;
    }
    return 0;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

FileHandle FailOpen(int fd, int cause, int& error) {
    close(fd);
    error = cause;
    return kNoFile;
}

}  // namespace

FileHandle OpenFile(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t disposition, std::uint32_t flags, int& error) {
    error = 0;
    std::string path;
    if (!ToPath(name, path, error)) return kNoFile;
    const bool appends = (access & kFileAppendData) != 0;
    const bool reads = (access & (kGenericRead | kGenericAll)) != 0;
    const bool writes = appends || (access & (kGenericWrite | kGenericAll)) != 0;
    const bool guarded = (flags & kFileFlagSharedFolder) != 0 && FolderShared(FolderOf(path));

    // O_NONBLOCK keeps the open of a FIFO from hanging before it is refused.
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    oflags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (appends) oflags |= O_APPEND;
    if (guarded) oflags |= O_NOFOLLOW;
    bool empty = false;
    bool creates = false;
    switch (disposition) {
    case kCreateNew: oflags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: creates = true; empty = true; break;
    case kOpenExisting: break;
    case kOpenAlways: creates = true; break;
    case kTruncateExisting: empty = true; break;
    default: error = EINVAL; return kNoFile;
    }
    if (empty && !writes) {
        error = EINVAL;
        return kNoFile;
    }

    // An existing file is opened without O_CREAT and a missing one created
    // with O_EXCL, so the open knows whether it made the file, and a file of
    // another user in a sticky folder is opened rather than refused
    // (protected_regular refuses O_CREAT there).
    int fd = -1;
    bool created = (oflags & O_EXCL) != 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        do {
            fd = open(path.c_str(), oflags, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || !creates || errno != ENOENT) break;
        do {
            fd = open(path.c_str(), oflags | O_CREAT | O_EXCL, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) break;  // made by someone else meanwhile: open theirs
    }
    if (fd < 0) {
        error = errno;
        return kNoFile;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) return FailOpen(fd, errno, error);
    if (S_ISDIR(st.st_mode)) return FailOpen(fd, EISDIR, error);
    if (!S_ISREG(st.st_mode)) return FailOpen(fd, EINVAL, error);
    if (guarded && geteuid() == 0 && st.st_uid != 0) return FailOpen(fd, EPERM, error);
    if (guarded && created && fchmod(fd, 0664) != 0) return FailOpen(fd, errno, error);
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return FailOpen(fd, errno, error);

    // O_TRUNC would empty the file before the share check could refuse the open.
    if (const int err = ApplyShareMode(fd, reads, writes, !writes || reads, shareMode); err != 0)
        return FailOpen(fd, err, error);
    if (empty && ftruncate(fd, 0) != 0) return FailOpen(fd, errno, error);
    if (flags & kFileFlagSequentialScan) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool CloseFile(FileHandle file, int& error) {
    error = 0;
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (close(file) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// read and write move at most this much in one call on Linux anyway.
constexpr std::size_t kMaxChunk = 0x7FFFF000u;

bool ReadFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t& moved, int& error) {
    error = 0;
    moved = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (moved < count) {
        const ssize_t n = read(file, bytes + moved, std::min<std::size_t>(count - moved, kMaxChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) break;  // end of file
        moved += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool WriteFile(FileHandle file, const void* buffer, std::uint32_t count, std::uint32_t& moved,
               int& error) {
    error = 0;
    moved = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (moved < count) {
        const ssize_t n = write(file, bytes + moved, std::min<std::size_t>(count - moved, kMaxChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {  // no progress and no reason given: do not spin
            error = EIO;
            return false;
        }
        moved += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool SeekFile(FileHandle file, std::int64_t offset, SeekFrom from, std::int64_t& position,
              int& error) {
    error = 0;
    const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(file, static_cast<off_t>(offset), whence);
    if (at < 0) {
        error = errno;
        return false;
    }
    position = at;
    return true;
}

bool FlushFile(FileHandle file, int& error) {
    error = 0;
    int rc;
    do {
        rc = fsync(file);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool InheritFileAccess(FileHandle file, std::string_view model, int& error) {
    error = 0;
    std::string path;
    if (!ToPath(model, path, error)) return false;
    struct stat old {};
    if (stat(path.c_str(), &old) != 0) {
        if (errno == ENOENT) return true;
        error = errno;
        return false;
    }
    if (!S_ISREG(old.st_mode)) return true;
    struct stat mine {};
    if (fstat(file, &mine) != 0) {
        error = errno;
        return false;
    }
    if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
        // Only the superuser may give a file away (a user may still pick one of
        // their groups); where that is refused the file stays the caller's.
        if (fchown(file, old.st_uid, old.st_gid) != 0) {
            const int ignored = fchown(file, static_cast<uid_t>(-1), old.st_gid);
            (void)ignored;
        }
    }
    // Set-id bits mean nothing on a data file; pass on the permission bits only.
    if (fchmod(file, old.st_mode & 0777) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool RenameFile(std::string_view from, std::string_view to, int& error) {
    error = 0;
    std::string source, target;
    if (!ToPath(from, source, error) || !ToPath(to, target, error)) return false;
    if (rename(source.c_str(), target.c_str()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool RemoveFile(std::string_view name, int& error) {
    error = 0;
    std::string path;
    if (!ToPath(name, path, error)) return false;
    if (unlink(path.c_str()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool FlushFolder(std::string_view folder, int& error) {
    error = 0;
    std::string path;
    if (!ToPath(folder, path, error)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    int rc;
    do {
        rc = fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot flush a folder at all (EINVAL); nothing more can be done there.
    const int cause = rc != 0 && errno != EINVAL ? errno : 0;
    close(fd);
    error = cause;
    return cause == 0;
}

bool FolderShared(std::string_view folder) {
    std::string path;
    int error = 0;
    if (!ToPath(folder, path, error)) return false;
    struct stat st {};
    return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int OpenForLibrary(const char* name, int oflags, int mode) {
    if (!FolderShared(FolderOf(name))) return open(name, oflags, mode);
    oflags |= O_NOFOLLOW;
    // As OpenFile does: an existing file without O_CREAT, a missing one with
    // O_EXCL, so the call knows whether it made the file.
    bool created = (oflags & O_EXCL) != 0;
    int fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        do {
            fd = open(name, (oflags & O_CREAT) && !created ? oflags & ~O_CREAT : oflags, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || !(oflags & O_CREAT) || created || errno != ENOENT) break;
        do {
            fd = open(name, oflags | O_EXCL, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd < 0) return -1;
    struct stat st {};
    int cause = 0;
    if (fstat(fd, &st) != 0)
        cause = errno;
    else if (S_ISDIR(st.st_mode))
        cause = (oflags & O_ACCMODE) == O_RDONLY ? 0 : EISDIR;
    else if (!S_ISREG(st.st_mode))
        cause = EINVAL;
    else if (geteuid() == 0 && st.st_uid != 0)
        cause = EPERM;
    else if (created && fchmod(fd, 0664) != 0)
        cause = errno;
    if (cause == 0) return fd;
    close(fd);
    errno = cause;
    return -1;
}

namespace {

constexpr std::size_t kTempSuffix = 6;

bool IsTempSuffix(std::string_view suffix) {
    if (suffix.size() != kTempSuffix) return false;
    for (char c : suffix)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

std::string TempSuffix() {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    std::string suffix(kTempSuffix, '0');
    for (char& c : suffix) c = kChars[pick(device)];
    return suffix;
}

// True when some open of the file (a save still writing it) holds a mark.
bool InUse(int fd) {
    for (Region region : {kDoesRead, kDoesWrite, kDeniesRead, kDeniesWrite})
        if (MarkedElsewhere(fd, region) != 0) return true;
    return false;
}

// Removes "base.XXXXXX" temporaries of earlier saves that were killed before
// their rename: regular files of this user, which no open holds.
void RemoveLeftovers(const std::string& folder, const std::string& base) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = dirfd(dir);
    const uid_t me = geteuid();
    // Bounded: a folder of a million entries is not walked to the end.
    int seen = 0;
    while (dirent* entry = readdir(dir)) {
        if (++seen > 100000) break;
        const std::string_view entryName(entry->d_name);
        if (entryName.size() != base.size() + 1 + kTempSuffix || entryName.substr(0, base.size()) != base ||
            entryName[base.size()] != '.' || !IsTempSuffix(entryName.substr(base.size() + 1)))
            continue;
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        const bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && !InUse(fd);
        close(fd);
        if (stale) unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
}

// Writes all of `bytes` into an open file from its start and cuts it there.
bool RewriteInPlace(const std::string& target, std::string_view bytes, std::uint32_t flags, int& error) {
    const FileHandle fd = OpenFile(target, kGenericWrite, kFileShareRead, kOpenExisting, flags, error);
    if (fd == kNoFile) return false;
    std::uint32_t moved = 0;
    bool ok = WriteFile(fd, bytes.data(), static_cast<std::uint32_t>(bytes.size()), moved, error);
    if (ok && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        error = errno;
        ok = false;
    }
    ok = ok && FlushFile(fd, error);
    int ignored = 0;
    CloseFile(fd, ignored);
    return ok;
}

}  // namespace

bool SaveFileAtomically(std::string_view name, std::string_view bytes, std::uint32_t flags, int& error) {
    error = 0;
    std::string path;
    if (!ToPath(name, path, error)) return false;
    if (bytes.size() > UINT32_MAX) {
        error = EFBIG;
        return false;
    }
    const bool guarded = (flags & kFileFlagSharedFolder) != 0 && FolderShared(FolderOf(path));

    // What stands at the name now decides where the bytes go, if anywhere.
    std::string target = path;
    bool exists = false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        exists = true;
        if (S_ISLNK(st.st_mode)) {
            if (guarded) {
                error = ELOOP;
                return false;
            }
            char resolved[PATH_MAX];
            if (!realpath(path.c_str(), resolved) || stat(resolved, &st) != 0) {
                // A link to nothing: replacing it would not do what it says.
                error = EINVAL;
                return false;
            }
            target = resolved;
        }
        if (S_ISDIR(st.st_mode)) {
            error = EISDIR;
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = EINVAL;
            return false;
        }
        if (guarded && geteuid() == 0 && st.st_uid != 0) {
            error = EPERM;
            return false;
        }
    } else if (errno != ENOENT) {
        error = errno;
        return false;
    }

    const std::string folder = FolderOf(target);
    const std::size_t slash = target.rfind('/');
    RemoveLeftovers(folder, slash == std::string::npos ? target : target.substr(slash + 1));

    FileHandle temp = kNoFile;
    std::string tempName;
    for (int attempt = 0; attempt < 100 && temp == kNoFile; ++attempt) {
        tempName = target + "." + TempSuffix();
        temp = OpenFile(tempName, kGenericWrite, kFileShareRead, kCreateNew, flags & kFileFlagSharedFolder, error);
        if (temp == kNoFile && error != EEXIST) return false;
    }
    if (temp == kNoFile) return false;

    // Permissions first: the file must not be readable by more people than the
    // old one (it may hold a password) at any moment.
    std::uint32_t moved = 0;
    bool ok = (!exists || InheritFileAccess(temp, target, error)) &&
              WriteFile(temp, bytes.data(), static_cast<std::uint32_t>(bytes.size()), moved, error) &&
              FlushFile(temp, error);
    int closeError = 0;
    if (!CloseFile(temp, closeError) && ok) {
        ok = false;
        error = closeError;
    }
    if (ok) {
        ok = RenameFile(tempName, target, error);
        // The sticky bit lets only the owner replace a file; the others of the
        // group may still write into it.
        if (!ok && error == EPERM && exists && guarded) ok = RewriteInPlace(target, bytes, flags, error);
        else if (ok) tempName.clear();
    }
    int ignored = 0;
    if (!tempName.empty()) RemoveFile(tempName, ignored);
    if (!ok) {
        if (error == 0) error = EIO;
        return false;
    }
    // The file is in place either way; a folder that cannot be synced only
    // makes it less certain to outlive a power cut.
    FlushFolder(folder, ignored);
    return true;
}

}  // namespace platform
