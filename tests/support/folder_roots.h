// Points the data folder roots into a private folder for one test:
// <dir>/share (per user, left for the code to create), <dir>/lib
// (machine-wide) and <dir>/bin (the executable's folder). The real roots come
// back when it goes.
#pragma once
#include <string>

#include <sys/stat.h>

#include "platform/data_folders.h"

namespace testsupport {

class ScopedFolderRoots {
public:
    explicit ScopedFolderRoots(const std::string& dir) {
        mkdir((dir + "/lib").c_str(), 0755);
        mkdir((dir + "/bin").c_str(), 0755);
        roots.userDataHome = dir + "/share";
        roots.machineDataRoot = dir + "/lib";
        roots.executableDir = dir + "/bin";
        Apply();
    }
    ~ScopedFolderRoots() { platform::ClearFolderRootsForTest(); }
    ScopedFolderRoots(const ScopedFolderRoots&) = delete;
    ScopedFolderRoots& operator=(const ScopedFolderRoots&) = delete;

    // After changing `roots`.
    void Apply() { platform::SetFolderRootsForTest(roots); }

    platform::FolderRoots roots;
};

}  // namespace testsupport
