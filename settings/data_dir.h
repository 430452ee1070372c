// The program's data folder: where its settings file and traffic logs live.
#pragma once
#include <string>
#include <string_view>

namespace settings {

// Which root a program keeps its data under.
enum class DataFolderKind {
    PerUser,      // $XDG_DATA_HOME/<name>/
    MachineWide,  // /var/lib/<name>/ when usable, else the per-user folder
};

// The program's data folder with a trailing path separator; empty until the main window
// sets it. Set once on the window thread before any worker starts; workers
// only read it.
extern std::string DataDir;

// The folder `name` under the root for `kind`, created when missing, with a
// trailing path separator. A machine-wide folder must be writable too, since every user
// shares the settings kept there; when it is not, the per-user folder is
// used. Run as the superuser, the machine-wide folder is used only while
// every file in it is a regular file of the superuser's own; otherwise the
// per-user folder is used and a settings note says why. When no folder can
// be had, the executable's folder is the last resort (empty, meaning the
// current folder, when even that is unknown).
std::string GetDataDir(std::string_view name, DataFolderKind kind);

}  // namespace settings
