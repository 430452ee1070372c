#include "platform/socket.h"

#include "platform/error_text.h"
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
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

sockaddr_in ToSockaddr(const Ipv4Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(a.host);
    return sa;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// True when `name` is `domain` itself or lies under it ("a.b.invalid").
bool InDomain(std::string_view name, std::string_view domain) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (AsciiEqualNoCase(name, domain)) return true;
    return name.size() > domain.size() && name[name.size() - domain.size() - 1] == '.' &&
           AsciiEqualNoCase(name.substr(name.size() - domain.size()), domain);
}

int LookupError(int eai) {
    switch (eai) {
        case EAI_AGAIN: return kErrorTryAgain;
        case EAI_FAIL: return kErrorNoRecovery;
        case EAI_MEMORY: return ENOMEM;
        case EAI_SYSTEM: return errno != 0 ? errno : kErrorNoRecovery;
        default: return kErrorHostNotFound;  // EAI_NONAME, EAI_NODATA, EAI_FAMILY, ...
    }
}

// The outcome of one name lookup, shared by the thread that runs it and the
// caller, who may stop waiting for it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
    std::uint32_t host = 0;
    int error = 0;
};

// Lookups still running, abandoned ones included. A name server that never
// answers must not pile up threads: past this many, a lookup fails at once.
std::atomic<int> runningLookups{0};
constexpr int kMaxRunningLookups = 4;

void RunLookup(const std::string& name, Lookup& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    errno = 0;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    bool found = false;
    std::uint32_t host = 0;
    int error = 0;
    if (rc != 0) {
        error = LookupError(rc);
    } else {
        for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET && ai->ai_addr) {
                sockaddr_in sa{};
                std::memcpy(&sa, ai->ai_addr, sizeof sa);
                host = ntohl(sa.sin_addr.s_addr);
                found = true;
                break;
            }
        }
        freeaddrinfo(list);
        if (!found) error = kErrorHostNotFound;
    }
    std::lock_guard<std::mutex> lock(out.mutex);
    out.found = found;
    out.host = host;
    out.error = error;
    out.finished = true;
    out.done.notify_all();
}

}  // namespace

bool ParseIpv4(std::string_view text, std::uint32_t& host) {
    if (text.empty() || text.size() > 15) return false;
    char buf[16];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    in_addr a{};
    if (inet_pton(AF_INET, buf, &a) != 1) return false;
    host = ntohl(a.s_addr);
    return true;
}

bool ResolveIpv4(std::string_view name, std::uint32_t& host, int& error) {
    error = 0;
    if (ParseIpv4(name, host)) return true;
    if (name.empty() || name.size() > 253) {
        error = kErrorHostNotFound;
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
            error = kErrorHostNotFound;
            return false;
        }
    }
    if (InDomain(name, "invalid")) {
        error = kErrorHostNotFound;
        return false;
    }
    if (InDomain(name, "localhost")) {
        host = kLoopbackHost;
        return true;
    }
    // getaddrinfo cannot be cut short, so it runs on a thread of its own that
    // the caller may leave behind: the wait is bounded here, and a program
    // told to end is not held by a silent name server.
    if (runningLookups.load() >= kMaxRunningLookups) {
        error = kErrorTryAgain;
        return false;
    }
    auto lookup = std::make_shared<Lookup>();
    ++runningLookups;
    try {
        std::thread([lookup, z = std::string(name)] {
            RunLookup(z, *lookup);
            --runningLookups;
        }).detach();
    } catch (...) {
        // No thread to be had: look up here, unbounded, as a last resort.
        --runningLookups;
        RunLookup(std::string(name), *lookup);
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(kLookupLimitMs), [&] { return lookup->finished; })) {
        error = kErrorTryAgain;
        return false;
    }
    error = lookup->error;
    if (lookup->found) host = lookup->host;
    return lookup->found;
}

SocketHandle OpenTcpSocket(int& error) {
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
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &len) != 0) {
        error = errno;
        return false;
    }
    socketError = value;
    error = 0;
    return true;
}

int PollSocket(SocketHandle s, bool readable, bool writable, bool exceptional, int timeoutMs,
               SocketReadiness& ready, int& error) {
    ready = {};
    error = 0;
    pollfd p{};
    p.fd = s;
    p.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0) |
                                  (exceptional ? POLLPRI : 0));
    if (timeoutMs < 0) timeoutMs = 0;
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
    if (p.revents & POLLNVAL) {
        error = EBADF;
        return -1;
    }
    // The same sets select() would report.
    ready.readable = readable && (p.revents & (POLLIN | POLLHUP | POLLERR));
    ready.writable = writable && (p.revents & (POLLOUT | POLLERR));
    ready.exceptional = exceptional && (p.revents & POLLPRI);
    return (ready.readable || ready.writable || ready.exceptional) ? 1 : 0;
}

long SendSocket(SocketHandle s, const void* data, std::size_t length, int& error) {
    ssize_t n;
    do {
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
    if (error == 0) error = errno;
    const int keep = error;
    int ignored = 0;
    CloseSocket(s, ignored);
    error = keep;
    return kNoSocket;
}

SocketHandle AcceptSocket(SocketHandle listener, int& error) {
    int s;
    do {
        s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    error = s < 0 ? errno : 0;
    return s < 0 ? kNoSocket : s;
}

std::string SocketErrorText(int error) {
    switch (error) {
        case 0: return "no error";
        case kErrorHostNotFound: return "host not found";
        case kErrorTryAgain: return "name service temporarily unavailable";
        case kErrorNoRecovery: return "name service failure";
        default: break;
    }
    return SystemErrorText(error);
}

}  // namespace platform
