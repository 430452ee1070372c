// fenk-pack: builds update packages, unpacks them to plain images and shows
// their device record, with the updater's own preparation and checks.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/package.h"

namespace tools {

// Runs the program on its arguments (the program name left out); returns the
// exit status: 0 done, 1 bad input or the output could not be written,
// 2 a command line it does not understand.
int RunFenkPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

const char* FenkPackUsage();

// The `info` lines, "key: value" each.
std::string ImageInfoText(const firmware::PreparedImage& prepared);

// Writes `bytes` to a new file beside `path` and renames it over `path` once
// it is complete and on disk, so `path` holds either its old content or all of
// the new one. On failure nothing new is left behind and `error` holds errno;
// a device, a FIFO or a folder at `path` is refused (EINVAL, EISDIR).
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, int& error);

}  // namespace tools
