// Choosing and creating the program's data folder.
#include "settings/data_dir.h"

#include "platform/data_folders.h"

std::string DataDir;

namespace {

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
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
    return path + '/';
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
    if (kind == DataFolderKind::MachineWide) path = SubFolder(platform::MachineDataRoot(), name, true);
    if (path.empty()) path = PerUserFolder(name);
    if (path.empty()) path = WithSlash(platform::ExecutableDir());
    return path;
}
