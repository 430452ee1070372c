// Self-pipe wake-up.
#include "platform/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

WakePipe::~WakePipe() {
    if (read_ != kNoSocket) ::close(read_);
    if (write_ != kNoSocket) ::close(write_);
}

bool WakePipe::Open(int& error) {
    error = 0;
    if (read_ != kNoSocket) return true;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    read_ = fds[0];
    write_ = fds[1];
    return true;
}

void WakePipe::Wake() {
    if (write_ == kNoSocket) return;
    const int saved = errno;  // safe in a signal handler
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by failing.
    [[maybe_unused]] const ssize_t n = ::write(write_, &byte, 1);
    errno = saved;
}

void WakePipe::Drain() {
    char bytes[64];
    for (int reads = 0; read_ != kNoSocket && reads < 1024; ++reads)
        if (::read(read_, bytes, sizeof bytes) <= 0) break;
}

}  // namespace platform
