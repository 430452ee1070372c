// Pseudo-terminal endpoint of the stand-in controller.
#include "sim/pty_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "sim/descriptor_io.h"

namespace sim {

namespace {

constexpr std::size_t kReadChunk = 512;
// A client that does not read its replies must not stall the controller.
constexpr int kSendLimitMs = 1000;

}  // namespace

PtyEndpoint::PtyEndpoint(std::string linkPath) : linkPath_(std::move(linkPath)) {}

PtyEndpoint::~PtyEndpoint() { Close(); }

bool PtyEndpoint::Fail(const std::string& what, int err) {
    lastError_ = what + ": " + platform::SystemErrorText(err);
    Close();
    return false;
}

bool PtyEndpoint::Open() {
    if (master_ >= 0) return true;
    if (!wake_.Open()) return Fail("cannot create a wake-up pipe", errno);

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return Fail("cannot create a pseudo-terminal", errno);
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0)
        return Fail("cannot unlock the pseudo-terminal", errno);
    slavePath_ = name;

    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return Fail("cannot open " + slavePath_, errno);
    // Raw 8N1 at 19200 from the start, so even a client that sets nothing
    // gets bytes unchanged (no CR/LF translation, no echo).
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return Fail("cannot read the terminal settings", errno);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) return Fail("cannot set the terminal raw", errno);

    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail("cannot make the terminal non-blocking", errno);

    // Our own descriptor is open before the watch starts and closed after it
    // ends, so every close the watch reports is a client's.
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) return Fail("cannot watch the terminal", errno);
    if (inotify_add_watch(notify_, slavePath_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        return Fail("cannot watch " + slavePath_, errno);

    if (!linkPath_.empty() && !MakeLink()) {
        Close();
        return false;
    }
    return true;
}

bool PtyEndpoint::MakeLink() {
    struct stat st {};
    if (lstat(linkPath_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        lastError_ = linkPath_ + " exists and is not a symbolic link; it is left alone";
        return false;
    }
    // Made beside the final name and renamed over it, so a stale link from
    // an earlier run is replaced in one step.
    const std::string temp = linkPath_ + ".new" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(slavePath_.c_str(), temp.c_str()) != 0) {
        lastError_ = "cannot make the link " + linkPath_ + ": " + platform::SystemErrorText(errno);
        return false;
    }
    if (rename(temp.c_str(), linkPath_.c_str()) != 0) {
        lastError_ = "cannot make the link " + linkPath_ + ": " + platform::SystemErrorText(errno);
        unlink(temp.c_str());
        return false;
    }
    linkMade_ = true;
    return true;
}

void PtyEndpoint::RemoveLink() {
    if (!linkMade_) return;
    linkMade_ = false;
    // Only while it still names our terminal: someone may have pointed it
    // elsewhere meanwhile.
    char target[256];
    const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) unlink(linkPath_.c_str());
}

void PtyEndpoint::Close() {
    RemoveLink();
    for (int* fd : {&notify_, &slave_, &master_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void PtyEndpoint::ReadNotifications(WaitResult& result) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(notify_, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            // Opens are not counted against closes: the kernel merges
            // identical events that follow each other, so a count would
            // drift. Each close is taken as the client leaving; with
            // exclusive clients there is only ever one (a refused open
            // leaves no event).
            if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                // Let the next client in, and do not hand it replies meant
                // for this one.
                ioctl(slave_, TIOCNXCL);
                tcflush(slave_, TCIFLUSH);
                result.sessionEnded = true;
            }
        }
    }
}

WaitResult PtyEndpoint::Wait(int timeoutMs, std::vector<std::uint8_t>& in) {
    WaitResult result;
    if (master_ < 0) {
        result.failed = true;
        lastError_ = "the terminal is not open";
        return result;
    }
    std::array<pollfd, 3> fds{{{notify_, POLLIN, 0}, {master_, POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}}};
    if (!PollDescriptors(fds, timeoutMs, lastError_)) {
        result.failed = true;
        return result;
    }
    // Session changes first: bytes read after them belong to the next client.
    if (fds[0].revents) ReadNotifications(result);
    if (fds[1].revents & POLLIN) {
        std::uint8_t chunk[kReadChunk];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n > 0) in.insert(in.end(), chunk, chunk + n);
    }
    if (fds[2].revents) wake_.Drain();
    return result;
}

bool PtyEndpoint::Send(std::span<const std::uint8_t> bytes) {
    return master_ >= 0 && WriteWithin(master_, false, bytes, kSendLimitMs);
}

}  // namespace sim
