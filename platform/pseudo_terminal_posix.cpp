// Pseudo-terminal device end on POSIX.
#include "platform/pseudo_terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/tick.h"

namespace platform {

namespace {

constexpr std::size_t kReadChunk = 512;

bool IsNumber(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// Every descriptor but our own `ownFd` that has the terminal `rdev` open, in
// any process we may look into. Bounded: a machine has only so many.
std::vector<PseudoTerminal::Holder> TerminalHolders(dev_t rdev, int ownFd) {
    std::vector<PseudoTerminal::Holder> holders;
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    const int self = getpid();
    for (int processes = 0; processes < 100000; ++processes) {
        const dirent* p = readdir(proc);
        if (!p) break;
        if (!IsNumber(p->d_name)) continue;
        const int pid = std::atoi(p->d_name);
        const std::string fdFolder = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        if (!fds) continue;  // gone, or not ours to look into
        for (int descriptors = 0; descriptors < 100000; ++descriptors) {
            const dirent* f = readdir(fds);
            if (!f) break;
            if (!IsNumber(f->d_name)) continue;
            const int fd = std::atoi(f->d_name);
            if (pid == self && fd == ownFd) continue;
            struct stat st {};
            const std::string entry = fdFolder + "/" + f->d_name;
            if (stat(entry.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
                holders.push_back({pid, fd});
        }
        closedir(fds);
    }
    closedir(proc);
    return holders;
}

}  // namespace

PseudoTerminal::PseudoTerminal(std::string linkPath) : linkPath_(std::move(linkPath)) {}

PseudoTerminal::~PseudoTerminal() { Close(); }

bool PseudoTerminal::Fail(const std::string& what, int err) {
    lastError_ = what + ": " + SystemErrorText(err);
    Close();
    return false;
}

bool PseudoTerminal::Open() {
    if (master_ >= 0) return true;
    if (int error = 0; !wake_.Open(error)) return Fail("cannot create a wake-up pipe", error);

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
    if (inotify_add_watch(notify_, slavePath_.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        return Fail("cannot watch " + slavePath_, errno);

    if (!linkPath_.empty() && !MakeLink()) {
        Close();
        return false;
    }
    return true;
}

bool PseudoTerminal::MakeLink() {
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
        lastError_ = "cannot make the link " + linkPath_ + ": " + SystemErrorText(errno);
        return false;
    }
    if (rename(temp.c_str(), linkPath_.c_str()) != 0) {
        lastError_ = "cannot make the link " + linkPath_ + ": " + SystemErrorText(errno);
        unlink(temp.c_str());
        return false;
    }
    linkMade_ = true;
    return true;
}

void PseudoTerminal::RemoveLink() {
    if (!linkMade_) return;
    linkMade_ = false;
    // Only while it still names our terminal: someone may have pointed it
    // elsewhere meanwhile.
    char target[256];
    const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) unlink(linkPath_.c_str());
}

void PseudoTerminal::Close() {
    RemoveLink();
    for (int* fd : {&notify_, &slave_, &master_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool PseudoTerminal::DrainNotifications(OpenCloseCounts& counts) {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = read(notify_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_OPEN) {
                ++counts.opened;
                any = true;
            }
            // A close that follows an open counted since the last look is
            // that opener leaving again (a refused opener: root's open gets
            // past the exclusive mode and is refused by the client's lock
            // after it). The others close descriptors open at the last look.
            if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                if (counts.opened > 0)
                    --counts.opened;
                else if (counts.unseenOpeners > 0)
                    --counts.unseenOpeners;
                else
                    ++counts.closedOfLastLook;
                any = true;
            }
        }
    }
    return any;
}

void PseudoTerminal::ReadNotifications(WaitOutcome& result) {
    OpenCloseCounts counts;
    counts.unseenOpeners = unseenOpeners_;
    if (!DrainNotifications(counts)) return;
    // Who has the terminal open now. An open or close while we look may or
    // may not be in what we see (an opener seen at its event may have gone
    // before the look, another may have come in), so look again until a look
    // passes without one; only then do the events and the holders tell the
    // same story. Under a storm of openers only the client's own
    // descriptors going counts as the client leaving.
    std::vector<Holder> now;
    bool settled = false;
    for (int looks = 0; looks < 8 && !settled; ++looks) {
        now = Holders();
        settled = !DrainNotifications(counts);
    }
    // Against the last look: the client has left when its descriptors are
    // gone, or when more descriptors of the last look closed than other
    // holders have gone (a client that reopens at once may get the same
    // descriptor number back). The kernel merges identical events that
    // follow each other, so event counts alone would drift.
    const auto in = [](const std::vector<Holder>& list, const Holder& h) {
        return std::find(list.begin(), list.end(), h) != list.end();
    };
    int othersGone = 0;
    int othersStaying = 0;
    for (const Holder& h : last_) {
        if (in(client_, h)) continue;
        if (in(now, h))
            ++othersStaying;
        else
            ++othersGone;
    }
    // Another holder that closed and opened again may have got the same
    // descriptor number back as well: while one is there, a close matched by
    // an open is taken as its own (the client keeps its session in doubt).
    const int reopened = std::min(counts.opened, othersStaying);
    const bool clientGone =
        !client_.empty() && std::none_of(client_.begin(), client_.end(), [&](const Holder& h) { return in(now, h); });
    // An opener whose open was counted and who is not in the look has gone
    // again, or came after it: a descriptor leaves the table before the
    // kernel reports its close, so that close may not have been reported
    // before the look, and in a storm the last look may end before it. Its
    // close is the next look's to match, not a close of the client.
    const int newcomers =
        static_cast<int>(std::count_if(now.begin(), now.end(), [&](const Holder& h) { return !in(last_, h); }));
    const int unseen = std::max(0, counts.opened - newcomers - reopened);
    last_ = now;
    if (!clientGone && (!settled || counts.closedOfLastLook <= othersGone + reopened)) {
        if (client_.empty()) client_ = now;  // the first to open is the client
        unseenOpeners_ = unseen;
        return;
    }
    unseenOpeners_ = 0;
    // Let the next client in, and do not hand it replies meant for this one.
    ioctl(slave_, TIOCNXCL);
    tcflush(slave_, TCIFLUSH);
    client_ = now;
    clientFromRequest_ = false;
    result.sessionEnded = true;
}

std::vector<PseudoTerminal::Holder> PseudoTerminal::Holders() const {
    struct stat st {};
    if (fstat(slave_, &st) != 0) return {};
    return TerminalHolders(st.st_rdev, slave_);
}

PseudoTerminal::WaitOutcome PseudoTerminal::Wait(int timeoutMs, std::vector<std::uint8_t>& in) {
    WaitOutcome result;
    if (master_ < 0) {
        result.failed = true;
        lastError_ = "the terminal is not open";
        return result;
    }
    pollfd fds[3] = {{notify_, POLLIN, 0}, {master_, POLLIN, 0}, {wake_.WaitHandle(), POLLIN, 0}};
    if (poll(fds, 3, timeoutMs < 0 ? -1 : timeoutMs) < 0) {
        // A signal counts as nothing ready.
        if (errno == EINTR) return result;
        lastError_ = "poll: " + SystemErrorText(errno);
        result.failed = true;
        return result;
    }
    // Session changes first: bytes read after them belong to the next client.
    if (fds[0].revents) ReadNotifications(result);
    if (fds[1].revents & POLLIN) {
        std::uint8_t chunk[kReadChunk];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n > 0) in.insert(in.end(), chunk, chunk + n);
        // The first bytes of a session tell who the client is: whoever has
        // the terminal open now.
        if (n > 0 && !clientFromRequest_) {
            client_ = Holders();
            clientFromRequest_ = true;
        }
    }
    if (fds[2].revents) wake_.Drain();
    return result;
}

bool PseudoTerminal::Send(std::span<const std::uint8_t> bytes, int limitMs) {
    if (master_ < 0) return false;
    // The master is non-blocking: a client that stops reading cannot stall
    // the caller beyond the limit.
    const std::uint32_t start = TickCount();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const std::uint32_t spent = TicksSince(start);
        if (spent >= static_cast<std::uint32_t>(limitMs)) return false;
        pollfd out{master_, POLLOUT, 0};
        poll(&out, 1, limitMs - static_cast<int>(spent));
    }
    return true;
}

}  // namespace platform
