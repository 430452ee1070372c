// The exit statuses every command-line program here ends with, so that
// scripts read brenvoltctl, fenk-pack and brenvolt-bridge alike.
#pragma once

namespace platform {

inline constexpr int kExitOk = 0;
// A device, link or file failed.
inline constexpr int kExitFailure = 1;
// The command line did not parse.
inline constexpr int kExitUsage = 2;
// Ctrl-C or SIGTERM: 128 + SIGINT, as a shell reports it.
inline constexpr int kExitInterrupted = 130;

}  // namespace platform
