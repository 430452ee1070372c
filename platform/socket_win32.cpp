// IPv4 stream sockets on Windows: Winsock, with its error codes turned into
// the errno values the link layer acts on.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/error_text.h"
#include "platform/name_lookup.h"
#include "platform/tick.h"

namespace platform {
namespace {

// Winsock is started once, on first use, and left running for the process.
bool Started(int& error) {
    // A function-local static is initialised once even when threads race, so WSAStartup runs at
    // most once and every later call sees its saved result; a failed start fails every call that
    // needs Winsock, each time with the same mapped error.
    static const int result = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0) error = ErrnoFromSystemError(static_cast<unsigned long>(result));
    return result == 0;
}

// Winsock keeps its own last error instead of errno; it is read here and mapped through
// ErrnoFromSystemError, so callers compare against the same values as on POSIX.
int LastSocketError() { return ErrnoFromSystemError(static_cast<unsigned long>(WSAGetLastError())); }

SOCKET AsSocket(SocketHandle s) { return static_cast<SOCKET>(s); }

sockaddr_in ToSockaddr(const Ipv4Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(a.host);
    return sa;
}

// getaddrinfo on Windows fails with WSA codes, mapped here like the POSIX EAI codes; every other
// code reads as host not found.
int LookupError(int wsa) {
    switch (wsa) {
        case WSATRY_AGAIN: return kErrorTryAgain;
        case WSANO_RECOVERY: return kErrorNoRecovery;
        case WSA_NOT_ENOUGH_MEMORY: return ENOMEM;
        default: return kErrorHostNotFound;
    }
}

}  // namespace

bool LookupIpv4(const std::string& name, std::uint32_t& host, int& error) {
    host = 0;
    error = 0;
    // Name lookup needs Winsock running too, so a failed start is reported as the lookup's error.
    if (!Started(error)) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        error = LookupError(rc);
        return false;
    }
    bool found = false;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            // Only the first IPv4 entry is used.
            host = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    if (!found) error = kErrorHostNotFound;
    return found;
}

SocketHandle OpenTcpSocket(int& error) {
    // Cleared first because Started writes error only when it fails.
    error = 0;
    if (!Started(error)) return kNoSocket;
    // Not inherited by child processes, as close-on-exec on POSIX.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = LastSocketError();
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

bool CloseSocket(SocketHandle s, int& error) {
    const bool ok = closesocket(AsSocket(s)) == 0;
    error = ok ? 0 : LastSocketError();
    return ok;
}

bool AbortSocket(SocketHandle s, int& error) {
    // A zero linger time makes closesocket() send RST instead of FIN.
    const linger l{1, 0};
    // The setsockopt result is not checked; only the close's outcome is reported.
    setsockopt(AsSocket(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    return CloseSocket(s, error);
}

bool ShutdownSocketSend(SocketHandle s, int& error) {
    // SD_SEND shuts down only the sending side, as SHUT_WR does on POSIX.
    const bool ok = shutdown(AsSocket(s), SD_SEND) == 0;
    error = ok ? 0 : LastSocketError();
    return ok;
}

bool BindSocket(SocketHandle s, const Ipv4Address& local, int& error) {
    const sockaddr_in sa = ToSockaddr(local);
    const bool ok = bind(AsSocket(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    error = ok ? 0 : LastSocketError();
    return ok;
}

bool SetSocketBlocking(SocketHandle s, bool blocking, int& error) {
    // FIONBIO sets the mode outright, 1 for non-blocking and 0 for blocking, so unlike POSIX no
    // read of the current flags is needed.
    u_long nonBlocking = blocking ? 0 : 1;
    const bool ok = ioctlsocket(AsSocket(s), FIONBIO, &nonBlocking) == 0;
    error = ok ? 0 : LastSocketError();
    return ok;
}

bool SocketLocalAddress(SocketHandle s, Ipv4Address& local, int& error) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(AsSocket(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        error = LastSocketError();
        return false;
    }
    local.host = ntohl(sa.sin_addr.s_addr);
    local.port = ntohs(sa.sin_port);
    error = 0;
    return true;
}

ConnectStart StartConnect(SocketHandle s, const Ipv4Address& remote, int& error) {
    const sockaddr_in sa = ToSockaddr(remote);
    if (connect(AsSocket(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        error = 0;
        return ConnectStart::Connected;
    }
    error = LastSocketError();
    // Winsock says "would block" where POSIX says "in progress".
    if (error == EWOULDBLOCK || error == EINPROGRESS) {
        error = EINPROGRESS;
        return ConnectStart::InProgress;
    }
    return ConnectStart::Failed;
}

bool TakeSocketError(SocketHandle s, int& socketError, int& error) {
    int value = 0;
    int len = sizeof value;
    if (getsockopt(AsSocket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &len) != 0) {
        error = LastSocketError();
        return false;
    }
    // SO_ERROR holds a Winsock code here, so it is mapped like any other error before being handed
    // back.
    socketError = ErrnoFromSystemError(static_cast<unsigned long>(value));
    error = 0;
    return true;
}

// Checks the socket once with select and does not retry; Winsock ignores select's first argument.
// Returns 1 when an asked-for set is ready, 0 on timeout or when nothing asked for is set, and -1
// with error set on failure.
int PollSocket(SocketHandle s, bool readable, bool writable, bool exceptional, int timeoutMs,
               SocketReadiness& ready, int& error) {
    ready = {};
    error = 0;
    // select() itself, which is what the readiness rules here describe; a
    // failed connect shows in the exceptional set on Windows, so it is asked
    // for whenever writability is.
    fd_set r, w, x;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&x);
    if (readable) FD_SET(AsSocket(s), &r);
    if (writable) FD_SET(AsSocket(s), &w);
    if (exceptional || writable) FD_SET(AsSocket(s), &x);
    if (timeoutMs < 0) timeoutMs = 0;
    // Split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs; a negative timeout was
    // clamped to 0 above, so select never waits without limit.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int rc = select(0, &r, &w, &x, &limit);
    if (rc < 0) {
        error = LastSocketError();
        return -1;
    }
    if (rc == 0) return 0;
    ready.readable = readable && FD_ISSET(AsSocket(s), &r);
    // A failed connect lands in the exceptional set, so it also counts as writable and the waiter
    // can read the cause with TakeSocketError.
    const bool failed = FD_ISSET(AsSocket(s), &x) != 0;
    ready.writable = writable && (FD_ISSET(AsSocket(s), &w) || failed);
    ready.exceptional = exceptional && failed;
    return (ready.readable || ready.writable || ready.exceptional) ? 1 : 0;
}

// Same contract as the POSIX version, built on WSAPoll. Entries holding kNoSocket are never polled
// and stay not ready; index maps each polled entry back to its slot, so with only slots 0 and 2
// valid, fds[1] reports slot 2.
bool WaitSockets(std::span<SocketWait> sockets, int timeoutMs, int& error) {
    constexpr std::size_t kMost = 16;
    error = 0;
    if (sockets.size() > kMost) {
        error = EINVAL;
        return false;
    }
    WSAPOLLFD fds[kMost];
    ULONG count = 0;
    std::size_t index[kMost];
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i].ready = false;
        if (sockets[i].socket == kNoSocket) continue;  // WSAPoll refuses invalid sockets
        fds[count] = {AsSocket(sockets[i].socket), static_cast<SHORT>(sockets[i].writable ? POLLWRNORM : POLLRDNORM), 0};
        index[count++] = i;
    }
    if (count == 0) {
        // With nothing to poll the call still sleeps out the timeout, passing 0xFFFFFFFF when it
        // is negative; a zero timeout returns at once.
        if (timeoutMs != 0) SleepMs(timeoutMs < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(timeoutMs));
        return true;
    }
    if (WSAPoll(fds, count, timeoutMs < 0 ? -1 : timeoutMs) == SOCKET_ERROR) {
        error = LastSocketError();
        return false;
    }
    for (ULONG i = 0; i < count; ++i) sockets[index[i]].ready = fds[i].revents != 0;
    return true;
}

bool SetSocketNoDelay(SocketHandle s, int& error) {
    const BOOL one = TRUE;
    const bool ok = setsockopt(AsSocket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
    error = ok ? 0 : LastSocketError();
    return ok;
}

long SendSocket(SocketHandle s, const void* data, std::size_t length, int& error) {
    // send takes an int length, so at most 1 << 30 bytes go per call; a larger buffer is sent in
    // part and the returned count says how much.
    const int n = send(AsSocket(s), static_cast<const char*>(data), static_cast<int>(std::min<std::size_t>(length, 1 << 30)), 0);
    error = n < 0 ? LastSocketError() : 0;
    return n;
}

long ReceiveSocket(SocketHandle s, void* buffer, std::size_t length, int& error) {
    // Capped like SendSocket because recv also takes an int length.
    const int n = recv(AsSocket(s), static_cast<char*>(buffer), static_cast<int>(std::min<std::size_t>(length, 1 << 30)), 0);
    error = n < 0 ? LastSocketError() : 0;
    return n;
}

int PeekSocket(SocketHandle s, int& error) {
    // Without waiting: only when select says something is there.
    SocketReadiness ready;
    // Winsock has no MSG_DONTWAIT, so a zero-timeout readability check decides first whether a
    // peek could block.
    const int rc = PollSocket(s, true, false, false, 0, ready, error);
    if (rc < 0) return -1;
    if (rc == 0) {
        // Nothing readable is reported as EWOULDBLOCK, as a non-blocking peek would report on
        // POSIX.
        error = EWOULDBLOCK;
        return -1;
    }
    char c;
    const int n = recv(AsSocket(s), &c, 1, MSG_PEEK);
    error = n < 0 ? LastSocketError() : 0;
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

bool SocketPeerClosed(SocketHandle s) {
    WSAPOLLFD p{AsSocket(s), POLLRDNORM, 0};
    // A zero timeout makes this a look only; a poll failure or no event reads as not closed.
    if (WSAPoll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    // Readable with nothing to read is the end of the stream.
    char c;
    return (p.revents & POLLRDNORM) && recv(AsSocket(s), &c, 1, MSG_PEEK) == 0;
}

bool SocketBytesWaiting(SocketHandle s, std::uint32_t& count, int& error) {
    u_long n = 0;
    if (ioctlsocket(AsSocket(s), FIONREAD, &n) != 0) {
        count = 0;
        error = LastSocketError();
        return false;
    }
    count = n;
    error = 0;
    return true;
}

SocketHandle ListenTcp(const Ipv4Address& local, int backlog, Ipv4Address& bound, int& error) {
    const SocketHandle s = OpenTcpSocket(error);
    if (s == kNoSocket) return kNoSocket;
    // SO_REUSEADDR means port theft on Windows; a port in TIME_WAIT can be
    // bound again there anyway. Keep others off the port instead.
    const BOOL one = TRUE;
    // Set before bind, where it has to be to take effect; its result is not checked.
    setsockopt(AsSocket(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (BindSocket(s, local, error)) {
        if (listen(AsSocket(s), backlog) == 0) {
            if (SocketLocalAddress(s, bound, error)) return s;
        } else {
            // listen is the one step here that does not set error itself.
            error = LastSocketError();
        }
    }
    // Kept across the close so that a close failure cannot replace the cause.
    const int keep = error;
    int ignored = 0;
    CloseSocket(s, ignored);
    error = keep;
    return kNoSocket;
}

SocketHandle AcceptSocket(SocketHandle listener, int& error) {
    // Windows has no accept4, so the blocking mode and inheritance are set on the socket after
    // accept returns.
    const SOCKET s = accept(AsSocket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        error = LastSocketError();
        return kNoSocket;
    }
    // A socket accepted from a non-blocking listener is non-blocking too on
    // Windows; the contract here is blocking.
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    // Clears inheritance to match WSA_FLAG_NO_HANDLE_INHERIT in OpenTcpSocket; its result, like
    // the ioctlsocket one above, is not checked.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    error = 0;
    return static_cast<SocketHandle>(s);
}

}  // namespace platform
