// Files opened the Windows way: an access mask, a share mode that other opens of
// the same file must respect (in this process and in any other), a creation
// disposition and a few flags. Every call reports failure through an errno value.
#pragma once
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
// A HANDLE; "no file" is INVALID_HANDLE_VALUE.
using FileHandle = std::intptr_t;
#else
// Descriptor 0 is a real descriptor here, so "no file" is -1.
using FileHandle = int;
#endif
inline constexpr FileHandle kNoFile = -1;

// Access.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kGenericAll = 0x10000000u;  // read and write
// Write access where every write goes to the end of the file (a log).
inline constexpr std::uint32_t kFileAppendData = 0x00000004u;

// Share mode: what other opens of the same file may do meanwhile (0: nothing).
inline constexpr std::uint32_t kFileShareRead = 0x1u;
inline constexpr std::uint32_t kFileShareWrite = 0x2u;
// Accepted for completeness; a POSIX file can always be renamed or unlinked
// while it is open, so this bit changes nothing.
inline constexpr std::uint32_t kFileShareDelete = 0x4u;

// Creation disposition.
inline constexpr std::uint32_t kCreateNew = 1;         // fails with EEXIST when the file exists
inline constexpr std::uint32_t kCreateAlways = 2;      // creates or empties; needs write access
inline constexpr std::uint32_t kOpenExisting = 3;      // fails with ENOENT when missing
inline constexpr std::uint32_t kOpenAlways = 4;        // opens, creating an empty file when missing
inline constexpr std::uint32_t kTruncateExisting = 5;  // empties an existing file; needs write access

// Flags and attributes.
inline constexpr std::uint32_t kFileAttributeNormal = 0x80u;
inline constexpr std::uint32_t kFileFlagSequentialScan = 0x08000000u;  // read-ahead hint
// The file is one of a program's own data files (settings, logs), in a folder
// that other users may share. When its folder is writable by its group or by
// everyone (the updater's machine-wide folder is), a symbolic link there is
// refused (ELOOP) instead of followed, the superuser is refused (EPERM) a file
// that another user owns, and a file the open creates is made group-writable
// (0664) whatever the umask, so that the others can write it as well. In a
// private folder the flag changes nothing.
inline constexpr std::uint32_t kFileFlagSharedFolder = 0x00400000u;

// The errno of an open refused because another open's share mode forbids it
// (or because this open's share mode forbids an access another open holds).
inline constexpr int kErrorSharingViolation = EBUSY;

// Opens or creates a regular file. New files get mode 0666 less the umask.
// Directories fail with EISDIR, other non-regular files with EINVAL (a FIFO or
// a device is never waited on), a name with a zero byte in it with EINVAL. A
// file is emptied only after the share check has passed, so a refused open
// never changes the file.
FileHandle OpenFile(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t disposition, std::uint32_t flags, int& error);
// The descriptor is gone afterwards even when an error is reported.
bool CloseFile(FileHandle file, int& error);

// Moves up to `count` bytes; `moved` says how many did. A read stops short only
// at the end of the file or on an error; a write only on an error.
bool ReadFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t& moved, int& error);
bool WriteFile(FileHandle file, const void* buffer, std::uint32_t count, std::uint32_t& moved,
               int& error);

enum class SeekFrom { Begin, Current, End };
bool SeekFile(FileHandle file, std::int64_t offset, SeekFrom from, std::int64_t& position,
              int& error);

// Waits until the file's data has reached the disk.
bool FlushFile(FileHandle file, int& error);

// Gives `file` the permission bits (and, where allowed, the owner and group) of
// the file at `model`. Nothing to copy when `model` does not exist: true.
bool InheritFileAccess(FileHandle file, std::string_view model, int& error);

// Renames `from` to `to`, atomically replacing a file already at `to`.
bool RenameFile(std::string_view from, std::string_view to, int& error);
bool RemoveFile(std::string_view name, int& error);

// Waits until the entries of `folder` (a rename into it, say) have reached the disk.
bool FlushFolder(std::string_view folder, int& error);

// True when `folder` may be written by users other than its owner (its group
// or everyone): the case kFileFlagSharedFolder guards against.
bool FolderShared(std::string_view folder);

#ifndef _WIN32
// open(2), with its flags and mode, for a library that opens its files by
// name itself (SQLite's Unix layer takes it in place of its own). For a file
// in a shared folder the rules of kFileFlagSharedFolder hold on the very
// descriptor returned: a symbolic link is refused (ELOOP), anything but a
// regular file (EINVAL) except a folder opened to be read, another user's
// file to the superuser (EPERM), and a file the call creates is made
// group-writable (0664). Elsewhere it is plain open(2).
int OpenForLibrary(const char* name, int oflags, int mode);
#endif

// Puts `bytes` in place of the file `name` so that a crash at any moment
// leaves the old file or the new one, never a mix or an empty file: the bytes
// go to a new file "name.XXXXXX" beside it (X a letter or digit), reach the
// disk, and the new file is renamed over the old one. The new file takes the
// old one's permission bits (and owner, where allowed).
// - A target that exists and is not a regular file (a device, a FIFO, a
//   socket) is refused with EINVAL, a folder with EISDIR; nothing is written.
//   A symbolic link to a regular file is followed and its target replaced,
//   except where kFileFlagSharedFolder applies, which refuses it (ELOOP).
// - Such temporaries left behind by earlier saves that were killed are
//   removed first: only names of that pattern for this file, in its folder,
//   regular files owned by this user that no open holds.
// - In a shared folder with the sticky bit a user may not replace another
//   user's file, only write into it; the file is then rewritten in place.
// `flags` takes kFileFlagSharedFolder. A failure leaves the old file as it
// was and no temporary behind.
bool SaveFileAtomically(std::string_view name, std::string_view bytes, std::uint32_t flags,
                        int& error);

}  // namespace platform
