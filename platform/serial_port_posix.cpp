// Serial device on Linux: termios2 (for rates such as 56000 that have no
// B-constant; the older termios where there is none), TIOCEXCL plus flock
// for exclusive use, poll for the time-outs.
//
// <asm/termbits.h> and glibc's <termios.h> cannot share a translation unit,
// so this file speaks termios2 through ioctl only and never includes the
// latter.
#include "platform/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ElapsedMs(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct BaudCode {
    std::uint32_t baud;
    unsigned code;
};

// The rates the kernel has a code for; any other rate goes as BOTHER with
// the rate itself in c_ospeed/c_ispeed (the driver picks the nearest divisor).
constexpr BaudCode kBaudCodes[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

constexpr short kHangupEvents = POLLHUP | POLLERR | POLLNVAL;

// The line settings through termios2 where the kernel has it. Where it
// answers ENOSYS (a user-mode emulator such as qemu's, which is how the
// arm64 programs run on a PC), through the older termios, which carries only
// the rates with a code: another rate is refused with EINVAL.
bool GetLine(int fd, termios2& t) {
    if (::ioctl(fd, TCGETS2, &t) == 0) return true;
    if (errno != ENOSYS) return false;
    termios old{};
    if (::ioctl(fd, TCGETS, &old) != 0) return false;
    t = termios2{};
    t.c_iflag = old.c_iflag;
    t.c_oflag = old.c_oflag;
    t.c_cflag = old.c_cflag;
    t.c_lflag = old.c_lflag;
    t.c_line = old.c_line;
    std::copy(std::begin(old.c_cc), std::end(old.c_cc), std::begin(t.c_cc));
    const auto known = std::find_if(std::begin(kBaudCodes), std::end(kBaudCodes),
                                    [&](const BaudCode& b) { return b.code == (old.c_cflag & CBAUD); });
    t.c_ospeed = t.c_ispeed = known != std::end(kBaudCodes) ? known->baud : 0;
    return true;
}

bool SetLine(int fd, const termios2& t) {
    if (::ioctl(fd, TCSETS2, &t) == 0) return true;
    if (errno != ENOSYS) return false;
    if ((t.c_cflag & CBAUD) == BOTHER) {
        errno = EINVAL;
        return false;
    }
    termios old{};
    old.c_iflag = t.c_iflag;
    old.c_oflag = t.c_oflag;
    old.c_cflag = t.c_cflag;
    old.c_lflag = t.c_lflag;
    old.c_line = t.c_line;
    std::copy(std::begin(t.c_cc), std::begin(t.c_cc) + std::size(old.c_cc), std::begin(old.c_cc));
    return ::ioctl(fd, TCSETS, &old) == 0;
}

// Remaining milliseconds of a limit as a poll argument, 0 when it has passed.
int Remaining(std::uint64_t limit, std::uint64_t elapsed) {
    if (elapsed >= limit) return 0;
    return static_cast<int>(std::min<std::uint64_t>(limit - elapsed, INT_MAX));
}

}  // namespace

// An ioctl refused: either the device is gone (its error says so, or poll
// shows the hang-up: a hung-up tty answers most ioctls with ENOTTY), or the
// device simply lacks that function.
bool SerialPort::FailIoctl(int err) {
    if (IsGoneError(err)) {
        gone_ = true;
        return Fail(err);
    }
    if (ProbeHangup()) return Fail(ENODEV);
    return Fail(err);
}

bool SerialPort::ProbeHangup() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A hung-up tty also reports POLLIN (a read would return end of file).
    if (poll(&p, 1, 0) == 1 && (p.revents & kHangupEvents) != 0) {
        gone_ = true;
        return true;
    }
    return false;
}


// Waits up to `waitMs` (-1: no limit) for `events`; a time-out is no failure,
// the caller's loop sees it on its clock. False when the line hung up.
bool SerialPort::Await(short events, int waitMs) {
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0) return errno == EINTR ? true : Fail(errno);
    if (r > 0 && (p.revents & events) == 0 && (p.revents & kHangupEvents) != 0) {
        gone_ = true;
        return Fail(ENODEV);
    }
    return true;
}

bool SerialPort::WaitInput(int waitMs) {
    if (fd_ < 0) return Fail(EBADF);
    return Await(POLLIN, waitMs);
}

bool SerialPort::Open(const std::string& path) {
    if (fd_ >= 0) return Fail(EALREADY);
    gone_ = false;
    countsKnown_ = false;
    noCounters_ = false;
    holderPid_ = 0;
    // The lock file comes first, as the convention has it: a device held
    // that way is not even opened (an open can disturb its holder).
    if (lock_.Take(path) == SerialLock::Outcome::kBusy) {
        holderPid_ = lock_.HolderPid();
        return Fail(EBUSY);
    }
    // Nor is a device that a program locking our way holds.
    if (const int pid = FlockHolderPid(path); pid > 0) {
        lock_.Release();
        holderPid_ = pid;
        return Fail(EWOULDBLOCK);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        lock_.Release();
        // Kept out by TIOCEXCL: the holder is one of ours, known by its flock.
        if (err == EBUSY) holderPid_ = FlockHolderPid(path);
        return Fail(err);
    }

    auto reject = [&](int err) {
        ::close(fd);
        lock_.Release();
        return Fail(err);
    };
    if (!::isatty(fd)) return reject(ENOTTY);
    // TIOCEXCL keeps out later opens by ordinary users; flock also keeps out
    // root and every program that locks the way we do (this one included).
    if (::ioctl(fd, TIOCEXCL) != 0) return reject(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) holderPid_ = FlockHolderPid(path);
        return reject(err);
    }

    termios2 t{};
    if (!GetLine(fd, t)) return reject(errno);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN 1 makes an empty non-blocking read answer EAGAIN, so a read of 0
    // bytes can only mean the line has hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!SetLine(fd, t)) return reject(errno);
    fd_ = fd;
    error_ = 0;
    return true;
}

bool SerialPort::Close() {
    if (fd_ < 0) return true;
    ::ioctl(fd_, TIOCNXCL);
    const int r = ::close(fd_);
    const int err = errno;
    fd_ = -1;
    lock_.Release();
    // Linux releases the descriptor even when close reports EINTR.
    if (r != 0 && err != EINTR) return Fail(err);
    return true;
}

bool SerialPort::Configure(const SerialLineSettings& line) {
    if (fd_ < 0) return Fail(EBADF);
    if (line.baud == 0) return Fail(EINVAL);
    termios2 t{};
    if (!GetLine(fd_, t)) return FailIoctl(errno);
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR |
                                        CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;

    // Input speed bits left 0: the input runs at the output rate.
    const auto known = std::find_if(std::begin(kBaudCodes), std::end(kBaudCodes),
                                    [&](const BaudCode& b) { return b.baud == line.baud; });
    if (known != std::end(kBaudCodes)) {
        t.c_cflag |= known->code;
    } else {
        t.c_cflag |= BOTHER;
    }
    t.c_ospeed = line.baud;
    t.c_ispeed = line.baud;

    switch (line.parity) {
        case kParityNone: break;
        case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
        case kParityEven: t.c_cflag |= PARENB; break;
        case kParityMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
        default: return Fail(EINVAL);
    }
    if (line.parity != kParityNone) t.c_iflag |= INPCK;
    else t.c_iflag &= ~static_cast<tcflag_t>(INPCK);

    switch (line.stopBits) {
        case kStopOne: break;
        case kStopOneAndHalf:
        case kStopTwo: t.c_cflag |= CSTOPB; break;
        default: return Fail(EINVAL);
    }
    if (line.ctsFlow) t.c_cflag |= CRTSCTS;

    if (!SetLine(fd_, t)) return FailIoctl(errno);
    return true;
}

bool SerialPort::GetBaud(std::uint32_t* baud) {
    if (fd_ < 0) return Fail(EBADF);
    termios2 t{};
    if (!GetLine(fd_, t)) return FailIoctl(errno);
    *baud = t.c_ospeed;
    return true;
}

bool SerialPort::Read(void* buffer, std::size_t length, std::size_t* done) {
    std::size_t got = 0;
    if (done) *done = 0;
    if (fd_ < 0) return Fail(EBADF);
    if (length == 0) return true;

    const SerialTimeouts& t = timeouts_;
    constexpr std::uint32_t kNoWait = SerialTimeouts::kNoWait;
    const bool returnAtOnce =
        t.readInterval == kNoWait && t.readTotalMultiplier == 0 && t.readTotalConstant == 0;
    const bool firstByteOnly = t.readInterval == kNoWait && t.readTotalMultiplier == kNoWait &&
                               t.readTotalConstant > 0 && t.readTotalConstant < kNoWait;
    const bool special = returnAtOnce || firstByteOnly;
    const bool useTotal = !special && (t.readTotalMultiplier != 0 || t.readTotalConstant != 0);
    const std::uint64_t total = firstByteOnly ? t.readTotalConstant
                                              : std::uint64_t{t.readTotalMultiplier} * length + t.readTotalConstant;
    const bool useInterval = !special && t.readInterval != 0;

    auto* out = static_cast<unsigned char*>(buffer);
    const Clock::time_point start = Clock::now();
    Clock::time_point lastByte = start;
    for (;;) {
        const ssize_t n = ::read(fd_, out + got, length - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (done) *done = got;
            lastByte = Clock::now();
            if (got == length) return true;
            continue;  // more may be waiting already
        }
        if (n == 0) {  // raw mode with VMIN 1: end of file is a hang-up
            gone_ = true;
            return Fail(ENODEV);
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return FailTransfer(err);

        // Nothing waiting: decide how long to wait for more.
        if (returnAtOnce || (firstByteOnly && got > 0)) return true;
        int wait = -1;
        if (useTotal || firstByteOnly) {
            wait = Remaining(total, ElapsedMs(start));
            if (wait == 0) return true;
        }
        if (useInterval && got > 0) {
            const int gap = Remaining(t.readInterval, ElapsedMs(lastByte));
            if (gap == 0) return true;
            wait = wait < 0 ? gap : std::min(wait, gap);
        }
        if (!Await(POLLIN, wait)) return false;
    }
}

bool SerialPort::Write(const void* data, std::size_t length, std::size_t* done) {
    std::size_t put = 0;
    if (done) *done = 0;
    if (fd_ < 0) return Fail(EBADF);
    const SerialTimeouts& t = timeouts_;
    const bool useTotal = t.writeTotalMultiplier != 0 || t.writeTotalConstant != 0;
    const std::uint64_t total = std::uint64_t{t.writeTotalMultiplier} * length + t.writeTotalConstant;

    const auto* in = static_cast<const unsigned char*>(data);
    const Clock::time_point start = Clock::now();
    while (put < length) {
        const ssize_t n = ::write(fd_, in + put, length - put);
        if (n > 0) {
            put += static_cast<std::size_t>(n);
            if (done) *done = put;
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return FailTransfer(err);
        int wait = -1;
        if (useTotal) {
            wait = Remaining(total, ElapsedMs(start));
            if (wait == 0) return true;
        }
        if (!Await(POLLOUT, wait)) return false;
    }
    return true;
}

bool SerialPort::Purge(bool input, bool output) {
    if (fd_ < 0) return Fail(EBADF);
    if (!input && !output) return true;
    const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (::ioctl(fd_, TCFLSH, which) != 0) return FailIoctl(errno);
    return true;
}

bool SerialPort::SetModemBit(int bit, bool on) {
    if (fd_ < 0) return Fail(EBADF);
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return FailIoctl(errno);
    return true;
}

bool SerialPort::SetDtr(bool on) { return SetModemBit(TIOCM_DTR, on); }
bool SerialPort::SetRts(bool on) { return SetModemBit(TIOCM_RTS, on); }

bool SerialPort::SetBreak(bool on) {
    if (fd_ < 0) return Fail(EBADF);
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return FailIoctl(errno);
    return true;
}

bool SerialPort::SuspendOutput(bool suspend) {
    if (fd_ < 0) return Fail(EBADF);
    if (::ioctl(fd_, TCXONC, suspend ? TCOOFF : TCOON) != 0) return FailIoctl(errno);
    return true;
}

bool SerialPort::GetModemLines(SerialModemLines* lines) {
    if (fd_ < 0) return Fail(EBADF);
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return FailIoctl(errno);
    lines->cts = (bits & TIOCM_CTS) != 0;
    lines->dsr = (bits & TIOCM_DSR) != 0;
    lines->ring = (bits & TIOCM_RI) != 0;
    lines->dcd = (bits & TIOCM_CD) != 0;
    return true;
}

bool SerialPort::GetQueues(std::uint32_t* input, std::uint32_t* output) {
    if (fd_ < 0) return Fail(EBADF);
    int in = 0;
    int out = 0;
    if (::ioctl(fd_, FIONREAD, &in) != 0) return FailIoctl(errno);
    if (::ioctl(fd_, TIOCOUTQ, &out) != 0) return FailIoctl(errno);
    // A queued byte count does not see a hang-up; poll does.
    if (in == 0 && ProbeHangup()) return Fail(ENODEV);
    *input = static_cast<std::uint32_t>(std::max(in, 0));
    *output = static_cast<std::uint32_t>(std::max(out, 0));
    return true;
}

bool SerialPort::GetLineErrors(SerialLineErrors* errors) {
    if (fd_ < 0) return Fail(EBADF);
    if (noCounters_) return Fail(ENOTTY);
    serial_icounter_struct ic{};
    if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) {
        const int err = errno;
        if (err == ENOTTY || err == EINVAL) noCounters_ = true;
        return FailIoctl(err);
    }
    const Counts now{ic.overrun, ic.buf_overrun, ic.parity, ic.frame, ic.brk};
    *errors = {};
    if (countsKnown_) {
        errors->overrun = now.overrun != counts_.overrun;
        errors->bufferOverrun = now.bufferOverrun != counts_.bufferOverrun;
        errors->parity = now.parity != counts_.parity;
        errors->frame = now.frame != counts_.frame;
        errors->brk = now.brk != counts_.brk;
    }
    counts_ = now;
    countsKnown_ = true;
    return true;
}

}  // namespace platform
