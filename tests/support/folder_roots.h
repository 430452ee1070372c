// Points the data folder roots into a private folder for one test:
// <dir>/share (per user, left for the code to create), <dir>/lib
// (machine-wide) and <dir>/bin (the executable's folder). The real roots come
// back when it goes.
#pragma once
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/data_folders.h"
#include "platform/path.h"

namespace testsupport {

class ScopedFolderRoots {
public:
    explicit ScopedFolderRoots(const std::string& dir) {
#ifdef _WIN32
        platform::CreateFolder(platform::JoinPath(dir, "lib"));
        platform::CreateFolder(platform::JoinPath(dir, "bin"));
#else
        mkdir((dir + "/lib").c_str(), 0755);
        mkdir((dir + "/bin").c_str(), 0755);
#endif
        roots.userDataHome = platform::JoinPath(dir, "share");
        roots.machineDataRoot = platform::JoinPath(dir, "lib");
        roots.executableDir = platform::JoinPath(dir, "bin");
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
