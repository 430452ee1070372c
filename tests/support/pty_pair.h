// A pseudo-terminal pair standing in for a serial line: the code under test
// opens the slave by its path, the test plays the device on the master.
// On Windows (under Wine) a program cannot make a pseudo-terminal pair: the
// test run provides virtual null-modem pairs of COM ports instead (see the
// Windows side below).
#pragma once
#ifdef _WIN32
#include "support/com_pair.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/tick.h"

namespace testsupport {

class PtyPair {
public:
    PtyPair() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        // Raw on the master side too: what the test writes reaches the port unchanged.
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        ::close(slave);  // the code under test opens its own
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = name;
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }

    // Hangs the line up under whoever has the slave open.
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // Writes all of `bytes` to the port's input.
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        const std::uint32_t start = platform::TickCount();
        while (done < bytes.size() && platform::TicksSince(start) < 5000) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            else Wait(POLLOUT, 10);
        }
        return done == bytes.size();
    }

    // What the port sent: up to `count` bytes, waiting at most `limitMs`.
    std::string Receive(std::size_t count, std::uint32_t limitMs = 5000) {
        std::string got;
        const std::uint32_t start = platform::TickCount();
        while (got.size() < count && platform::TicksSince(start) < limitMs) {
            char buf[4096];
            const std::size_t want = std::min(sizeof buf, count - got.size());
            const ssize_t n = ::read(master_, buf, want);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            else Wait(POLLIN, 10);
        }
        return got;
    }

private:
    void Wait(short events, int ms) {
        pollfd p{master_, events, 0};
        ::poll(&p, 1, ms);
    }

    int master_ = -1;
    std::string path_;
};

}  // namespace testsupport
#endif
