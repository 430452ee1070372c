// Choosing and creating the program's data folder.
#include "settings/data_dir.h"

#include "platform/data_folders.h"
#include "platform/path.h"
#include "settings/settings_notes.h"

namespace settings {

std::string DataDir;

namespace {

std::string WithSlash(std::string path) {
    if (!path.empty() && !platform::IsPathSeparator(path.back())) path += platform::kPathSeparator;
    return path;
}

// `root`/`name`/ once it exists as a folder (and is writable when asked),
// else empty.
std::string SubFolder(const std::string& root, std::string_view name, bool mustBeWritable) {
    if (root.empty() || name.empty()) return {};
    const std::string path = WithSlash(root) + std::string(name);
    platform::CreateFolder(path);
    if (!platform::FolderExists(path)) return {};
    if (mustBeWritable && !platform::FolderWritable(path)) return {};
    return path + platform::kPathSeparator;
}

std::string PerUserFolder(std::string_view name) {
    const std::string root = platform::UserDataHome();
    // A fresh account may lack ~/.local/share itself.
    if (root.empty() || !platform::CreateFolderPath(root)) return {};
    return SubFolder(root, name, false);
}

}  // namespace

std::string GetDataDir(std::string_view name, DataFolderKind kind) {
    std::string path;
    std::string foreign;
    if (kind == DataFolderKind::MachineWide) {
        path = SubFolder(platform::MachineDataRoot(), name, true);
        // Run as root, the program would read settings another user wrote
        // (a gateway address, a skin to load) and write into their files.
        if (!path.empty() && platform::IsSuperuser()) {
            foreign = platform::ForeignEntry(path);
            if (!foreign.empty()) {
                foreign = path + foreign;
                path.clear();
            }
        }
    }
    if (path.empty()) path = PerUserFolder(name);
    if (!foreign.empty())
        AddSettingsNote("Общая папка содержит чужой файл " + foreign + ": используется папка " +
                        (path.empty() ? WithSlash(platform::ExecutableDir()) : path));
    if (path.empty()) path = WithSlash(platform::ExecutableDir());
    return path;
}

}  // namespace settings
