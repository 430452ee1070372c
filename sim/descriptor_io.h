// Waiting and bounded writing on the descriptors of the simulator's
// endpoints.
#pragma once
#include <poll.h>

#include <cstdint>
#include <span>
#include <string>

namespace sim {

// poll() over `fds` for up to `timeoutMs` (negative: no limit). A signal
// counts as nothing ready. False, with `error` set, only when poll fails.
bool PollDescriptors(std::span<pollfd> fds, int timeoutMs, std::string& error);

// Writes all of `bytes` to the non-blocking `fd` within `limitMs`, so a peer
// that stops reading cannot stall the controller. Sockets are written
// without SIGPIPE. False when the peer did not take them in time or the
// write failed.
bool WriteWithin(int fd, bool socket, std::span<const std::uint8_t> bytes, int limitMs);

}  // namespace sim
