/*
 * Implements the platform's IPv4 TCP socket calls on POSIX with the BSD socket API; handles are
 * plain descriptors, with kNoSocket when none could be made. Every call reports through its
 * `error` out-parameter an errno value, or 0 on success. Blocking send, receive, peek and accept
 * retry on EINTR by themselves. A non-blocking connect starts with StartConnect, is waited on as
 * writability with PollSocket, and its outcome is read with TakeSocketError. ListenTcp chains
 * OpenTcpSocket, BindSocket and SocketLocalAddress, and AcceptSocket takes connections from the
 * socket it returns.
 */
#include "platform/socket.h"

#include "platform/error_text.h"
#include "platform/name_lookup.h"
#include "platform/tick.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// Ipv4Address holds host and port in host byte order; both are turned into network order here, so
// host 0x7F000001 with port 80 becomes the loopback address on port 80.
sockaddr_in ToSockaddr(const Ipv4Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(a.host);
    return sa;
}

// Maps a getaddrinfo failure code onto the errno-style values callers compare against; any code
// not listed, such as a name that does not exist, reads as host not found.
int LookupError(int eai) {
    switch (eai) {
        case EAI_AGAIN: return kErrorTryAgain;
        case EAI_FAIL: return kErrorNoRecovery;
        case EAI_MEMORY: return ENOMEM;
        // EAI_SYSTEM puts the reason in errno, which LookupIpv4 clears before the call, so a zero
        // there still yields a nonzero code.
        case EAI_SYSTEM: return errno != 0 ? errno : kErrorNoRecovery;
        default: return kErrorHostNotFound;  // EAI_NONAME, EAI_NODATA, EAI_FAMILY, ...
    }
}

}  // namespace

bool LookupIpv4(const std::string& name, std::uint32_t& host, int& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Cleared so that an EAI_SYSTEM failure that set no errno falls back to kErrorNoRecovery in
    // LookupError.
    errno = 0;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    bool found = false;
    host = 0;
    error = 0;
    if (rc != 0) {
        error = LookupError(rc);
    } else {
        // Only the first IPv4 entry is taken and any later ones are ignored.
        for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET && ai->ai_addr) {
                sockaddr_in sa{};
                // memcpy avoids reading the generic sockaddr through a sockaddr_in pointer.
                std::memcpy(&sa, ai->ai_addr, sizeof sa);
                host = ntohl(sa.sin_addr.s_addr);
                found = true;
                break;
            }
        }
        freeaddrinfo(list);
        // A lookup that succeeds but lists no IPv4 entry still fails as host not found, with host
        // left at 0.
        if (!found) error = kErrorHostNotFound;
    }
    return found;
}

SocketHandle OpenTcpSocket(int& error) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    error = s < 0 ? errno : 0;
    return s < 0 ? kNoSocket : s;
}

bool CloseSocket(SocketHandle s, int& error) {
    // No retry on EINTR: on Linux the descriptor is gone either way.
    const bool ok = ::close(s) == 0;
    error = ok ? 0 : errno;
    return ok;
}

bool AbortSocket(SocketHandle s, int& error) {
    // A zero linger time makes close() send RST instead of FIN.
    const linger l{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // The setsockopt result is not checked; only the close's outcome is reported.
    return CloseSocket(s, error);
}

bool ShutdownSocketSend(SocketHandle s, int& error) {
    const bool ok = ::shutdown(s, SHUT_WR) == 0;
    error = ok ? 0 : errno;
    return ok;
}

bool BindSocket(SocketHandle s, const Ipv4Address& local, int& error) {
    const sockaddr_in sa = ToSockaddr(local);
    const bool ok = ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    error = ok ? 0 : errno;
    return ok;
}

bool SetSocketBlocking(SocketHandle s, bool blocking, int& error) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) {
        error = errno;
        return false;
    }
    // Only O_NONBLOCK changes, the other flags are kept; when it already has the wanted state no
    // second fcntl is made.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    const bool ok = wanted == flags || ::fcntl(s, F_SETFL, wanted) == 0;
    error = ok ? 0 : errno;
    return ok;
}

bool SocketLocalAddress(SocketHandle s, Ipv4Address& local, int& error) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        error = errno;
        return false;
    }
    local.host = ntohl(sa.sin_addr.s_addr);
    local.port = ntohs(sa.sin_port);
    error = 0;
    return true;
}

ConnectStart StartConnect(SocketHandle s, const Ipv4Address& remote, int& error) {
    const sockaddr_in sa = ToSockaddr(remote);
    // On a non-blocking socket the usual outcome is EINPROGRESS, reported as InProgress rather
    // than as a failure.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        error = 0;
        return ConnectStart::Connected;
    }
    error = errno;
    // An interrupted connect goes on in the background, just as one in progress.
    if (error == EINPROGRESS || error == EINTR) return ConnectStart::InProgress;
    return ConnectStart::Failed;
}

bool TakeSocketError(SocketHandle s, int& socketError, int& error) {
    int value = 0;
    socklen_t len = sizeof value;
    // Reading SO_ERROR also clears it in the socket, so a second call reports 0; the return value
    // only tells whether the read itself worked.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &len) != 0) {
        error = errno;
        return false;
    }
    socketError = value;
    error = 0;
    return true;
}

// Returns 1 when any asked-for set is ready, 0 on timeout or when only unasked events arrived, and
// -1 with error set on failure. A negative timeout is treated as 0, so this never waits without
// limit.
int PollSocket(SocketHandle s, bool readable, bool writable, bool exceptional, int timeoutMs,
               SocketReadiness& ready, int& error) {
    ready = {};
    error = 0;
    pollfd p{};
    p.fd = s;
    p.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0) |
                                  (exceptional ? POLLPRI : 0));
    if (timeoutMs < 0) timeoutMs = 0;
    // Time is measured from a start tick so that a retry after EINTR only waits what is left: with
    // timeoutMs 500 and spent 200, the next poll gets 300, and once spent reaches 500 it gets 0.
    const std::uint32_t start = TickCount();
    for (;;) {
        const std::uint32_t spent = TicksSince(start);
        const int left = spent >= static_cast<std::uint32_t>(timeoutMs)
                             ? 0
                             : timeoutMs - static_cast<int>(spent);
        const int rc = ::poll(&p, 1, left);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            error = errno;
            return -1;
        }
        if (rc == 0) return 0;
        break;
    }
    // An invalid descriptor shows only in revents, not as a poll failure, so it is turned into
    // EBADF here.
    if (p.revents & POLLNVAL) {
        error = EBADF;
        return -1;
    }
    // The same sets select() would report.
    ready.readable = readable && (p.revents & (POLLIN | POLLHUP | POLLERR));
    // An error counts as writable so that a failed non-blocking connect wakes its waiter, who then
    // reads the cause with TakeSocketError.
    ready.writable = writable && (p.revents & (POLLOUT | POLLERR));
    ready.exceptional = exceptional && (p.revents & POLLPRI);
    return (ready.readable || ready.writable || ready.exceptional) ? 1 : 0;
}

// Waits on up to 16 sockets, each for reading or for writing, and marks ready every one whose poll
// reported any event, errors and hang-ups included. More than 16 fails with EINVAL before anything
// is waited on; a negative timeout waits without limit.
bool WaitSockets(std::span<SocketWait> sockets, int timeoutMs, int& error) {
    constexpr std::size_t kMost = 16;
    error = 0;
    if (sockets.size() > kMost) {
        error = EINVAL;
        return false;
    }
    pollfd fds[kMost];
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i].ready = false;
        fds[i] = {sockets[i].socket, static_cast<short>(sockets[i].writable ? POLLOUT : POLLIN), 0};
    }
    const int rc = ::poll(fds, sockets.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0) {
        // An interrupted wait counts as success with nothing ready, so the caller simply looks
        // again.
        if (errno == EINTR) return true;
        error = errno;
        return false;
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = fds[i].revents != 0;
    return true;
}

bool SetSocketNoDelay(SocketHandle s, int& error) {
    const int one = 1;
    const bool ok = ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    error = ok ? 0 : errno;
    return ok;
}

long SendSocket(SocketHandle s, const void* data, std::size_t length, int& error) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        n = ::send(s, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

long ReceiveSocket(SocketHandle s, void* buffer, std::size_t length, int& error) {
    ssize_t n;
    do {
        n = ::recv(s, buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

// Looks at one byte without taking it or waiting: 1 when data is there, 0 when the peer has ended
// the stream, -1 with error set otherwise, EAGAIN or EWOULDBLOCK when nothing has arrived yet.
int PeekSocket(SocketHandle s, int& error) {
    char c;
    ssize_t n;
    do {
        n = ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

bool SocketPeerClosed(SocketHandle s) {
    pollfd p{};
    p.fd = s;
    // POLLRDHUP reports that the peer shut down its sending side even while unread data is still
    // queued.
    p.events = POLLRDHUP;
    int rc;
    do {
        rc = ::poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool SocketBytesWaiting(SocketHandle s, std::uint32_t& count, int& error) {
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0) {
        count = 0;
        error = errno;
        return false;
    }
    // A negative count from the ioctl is reported as 0.
    count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    error = 0;
    return true;
}

SocketHandle ListenTcp(const Ipv4Address& local, int backlog, Ipv4Address& bound, int& error) {
    const SocketHandle s = OpenTcpSocket(error);
    if (s == kNoSocket) return kNoSocket;
    const int one = 1;
    // A restarted server must get its port back while old connections linger.
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (BindSocket(s, local, error) && ::listen(s, backlog) == 0 &&
        SocketLocalAddress(s, bound, error)) {
        return s;
    }
    // Bind and SocketLocalAddress set error themselves, but a failed listen leaves it 0, so errno
    // is taken then.
    if (error == 0) error = errno;
    // Kept across the close so that a close failure cannot replace the real cause.
    const int keep = error;
    int ignored = 0;
    CloseSocket(s, ignored);
    error = keep;
    return kNoSocket;
}

SocketHandle AcceptSocket(SocketHandle listener, int& error) {
    int s;
    do {
        // accept4 sets close-on-exec on the new descriptor in the same call, matching
        // OpenTcpSocket.
        s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    error = s < 0 ? errno : 0;
    return s < 0 ? kNoSocket : s;
}

}  // namespace platform
