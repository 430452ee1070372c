// Whether a file the bridge is given (its config, the TLS files) can be read,
// in words that follow the file's name in a message.
#pragma once
#include <string>

namespace bridge {

// "" when `path` opens for reading as a regular file; else "is missing",
// "is a folder", "is not a regular file" (a device, a FIFO) or "cannot be
// read: " and the system's reason.
std::string UnreadableFileReason(const std::string& path);

}  // namespace bridge
