// The test seam of the data folder roots, the same on every system.
#include "platform/data_folders.h"

#include <mutex>

namespace platform {

namespace {

std::mutex g_rootsMutex;
FolderRoots g_roots;  // overrides from tests; unset fields use the real rules

}  // namespace

namespace detail {

std::optional<std::string> Override(std::optional<std::string> FolderRoots::*field) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    return g_roots.*field;
}

}  // namespace detail

void SetFolderRootsForTest(const FolderRoots& roots) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_roots = roots;
}

void ClearFolderRootsForTest() {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_roots = FolderRoots{};
}

}  // namespace platform
