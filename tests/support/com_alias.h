// Points a COM number at any device (a pseudo-terminal in tests) through an
// alias in a private config home, the way a user pins a number to a device.
// On Windows a COM number is the system's own and no alias names a port: a
// test opens the number of its null-modem pair (support/pty_pair.h) instead.
#pragma once
#include <filesystem>
#include <string>

#include "platform/data_folders.h"
#include "support/temp_dir.h"

namespace testsupport {

class ComAlias {
public:
    ComAlias(int number, const std::string& device) : number_(number) {
        platform::FolderRoots roots;
        roots.userConfigHome = config_.path();
        platform::SetFolderRootsForTest(roots);
        std::filesystem::create_directories(Folder());
        PointAt(device);
    }
    ~ComAlias() { platform::ClearFolderRootsForTest(); }
    ComAlias(const ComAlias&) = delete;
    ComAlias& operator=(const ComAlias&) = delete;

    std::string Folder() const { return config_.path() + "/brenvolt/ports"; }
    void PointAt(const std::string& device) {
        const std::string alias = Folder() + "/COM" + std::to_string(number_);
        std::filesystem::remove(alias);
        std::filesystem::create_symlink(device, alias);
    }

private:
    TempDir config_;
    int number_;
};

}  // namespace testsupport
