/*
 * Tells whether a file opens for reading, turning the open's error code into words meant to follow
 * the file's name.
 */
#include "bridge/readable_file.h"

#include <cerrno>

#include "platform/error_text.h"
#include "platform/file_system.h"

namespace bridge {

std::string UnreadableFileReason(const std::string& path) {
    int error = 0;
    const platform::FileHandle file =
        platform::OpenFile(path, platform::kGenericRead, platform::kFileShareRead, platform::kOpenExisting, 0, error);
    if (file != platform::kNoFile) {
        platform::CloseFile(file, error);
        return "";
    }
    // ENOENT, EISDIR and EINVAL get short words of their own, and any other code gets the system's
    // text.
    switch (error) {
        case ENOENT: return "is missing";
        case EISDIR: return "is a folder";
        case EINVAL: return "is not a regular file";
        default: return "cannot be read: " + platform::SystemErrorText(error);
    }
}

}  // namespace bridge
