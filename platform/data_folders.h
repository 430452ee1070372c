// Where the programs may keep their files: the per-user data and config homes,
// the machine-wide data root and the executable's folder, plus the few folder
// operations the settings code needs.
#pragma once
#include <optional>
#include <string>

namespace platform {

// Every root is returned without a trailing separator; an empty text means
// the root cannot be had.

// POSIX: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share
// (the home from the user database when HOME is unset). Windows: the user's
// roaming application data folder (%APPDATA%).
std::string UserDataHome();
// POSIX: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
// Windows: the same folder as UserDataHome.
std::string UserConfigHome();
// The machine-wide data root: /var/lib; on Windows the program data folder
// shared by all users (%ProgramData%).
std::string MachineDataRoot();
// The folder that holds the running executable.
std::string ExecutableDir();

bool FolderExists(const std::string& path);
// Creates one folder level; true when the folder exists afterwards (an
// existing folder is fine, a missing parent is not).
bool CreateFolder(const std::string& path);
// Creates every missing level of `path`, the new ones private to the user
// (as the XDG base folders must be); true when the folder exists afterwards.
bool CreateFolderPath(const std::string& path);
// True when files can be created in the folder by this process.
bool FolderWritable(const std::string& path);

// True when the process runs with the superuser's rights.
bool IsSuperuser();
// The name of the first entry of `folder` that is not a regular file owned by
// this process's user (a link, a FIFO, a sub-folder, another user's file), or
// empty when there is none.
std::string ForeignEntry(const std::string& folder);

// Test seam: a root given here replaces the real one (an empty text stands for
// a root that cannot be had); a root left unset keeps the real rule.
struct FolderRoots {
    std::optional<std::string> userDataHome;
    std::optional<std::string> userConfigHome;
    std::optional<std::string> machineDataRoot;
    std::optional<std::string> executableDir;
};
void SetFolderRootsForTest(const FolderRoots& roots);
void ClearFolderRootsForTest();

namespace detail {
// The root a test gave for `field`, if any (for the system sources).
std::optional<std::string> Override(std::optional<std::string> FolderRoots::*field);
}  // namespace detail

}  // namespace platform
