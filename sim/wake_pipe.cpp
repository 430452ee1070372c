// Self-pipe wake-up for the simulator's poll loop.
#include "sim/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace sim {

WakePipe::~WakePipe() {
    if (read_ >= 0) close(read_);
    if (write_ >= 0) close(write_);
}

bool WakePipe::Open() {
    if (read_ >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    read_ = fds[0];
    write_ = fds[1];
    return true;
}

void WakePipe::Wake() {
    if (write_ < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by failing.
    [[maybe_unused]] const ssize_t n = write(write_, &byte, 1);
}

void WakePipe::Drain() {
    char bytes[64];
    while (read_ >= 0 && read(read_, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace sim
