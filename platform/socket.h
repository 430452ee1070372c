// Thin IPv4 stream sockets: name resolution, connect, readiness, transfers.
// Every call reports failure through an error code (an errno value, or one of
// the name-lookup codes below); nothing here ever raises SIGPIPE.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

namespace platform {

#ifdef _WIN32
// A SOCKET: pointer-sized, and INVALID_SOCKET for none.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// An IPv4 address and port, both in host byte order (0.0.0.0:0 = any).
struct Ipv4Address {
    std::uint32_t host = 0;
    std::uint16_t port = 0;
};

inline constexpr std::uint32_t kLoopbackHost = 0x7F000001u;  // 127.0.0.1

// A failed name lookup has no errno of its own; these codes sit above the errno
// range so one error member can hold either.
inline constexpr int kErrorHostNotFound = 0x10001;  // the name does not exist
inline constexpr int kErrorTryAgain = 0x10002;      // temporary failure of the name service
inline constexpr int kErrorNoRecovery = 0x10003;    // the name service failed for good

// Strict dotted quad ("192.168.0.10"); false for anything else.
bool ParseIpv4(std::string_view text, std::uint32_t& host);

// A dotted quad is taken as it stands; otherwise the name is looked up and its
// first IPv4 address is taken. Names that can never be a host (empty, with blanks
// or control characters) fail without a lookup. Names under the reserved "invalid"
// domain fail and "localhost" names give 127.0.0.1 without asking the name service
// (as RFC 6761 asks of resolvers), so neither ever leaves the machine.
// A lookup that takes longer than kLookupLimitMs (a silent name server) fails
// with kErrorTryAgain; it goes on in the background and its answer is dropped,
// so the caller is never held longer.
inline constexpr std::uint32_t kLookupLimitMs = 2500;
bool ResolveIpv4(std::string_view name, std::uint32_t& host, int& error);

// A new IPv4 stream socket (close-on-exec), or kNoSocket with `error` set.
SocketHandle OpenTcpSocket(int& error);
bool CloseSocket(SocketHandle s, int& error);
// Closes with a reset instead of an orderly end, as a broken link would: the
// peer's next read fails instead of seeing the end of the stream.
bool AbortSocket(SocketHandle s, int& error);
bool ShutdownSocketSend(SocketHandle s, int& error);
bool BindSocket(SocketHandle s, const Ipv4Address& local, int& error);
bool SetSocketBlocking(SocketHandle s, bool blocking, int& error);
// The address the system gave the socket (after bind, connect or listen).
bool SocketLocalAddress(SocketHandle s, Ipv4Address& local, int& error);

enum class ConnectStart { Connected, InProgress, Failed };
// Starts a connect; on a non-blocking socket the usual outcome is InProgress.
ConnectStart StartConnect(SocketHandle s, const Ipv4Address& remote, int& error);
// The outcome of a finished non-blocking connect (0 when it succeeded). Reading
// it clears it, so ask once.
bool TakeSocketError(SocketHandle s, int& socketError, int& error);

struct SocketReadiness {
    bool readable = false;
    bool writable = false;
    bool exceptional = false;
};
// Waits up to timeoutMs (0: just looks) for any of the asked kinds of readiness.
// Like select(): end of stream and a pending error count as readable, a pending
// error as writable, urgent data as exceptional. Returns 1 when ready, 0 on time
// out, -1 on error.
int PollSocket(SocketHandle s, bool readable, bool writable, bool exceptional, int timeoutMs,
               SocketReadiness& ready, int& error);

// Waits up to timeoutMs (negative: no limit) until any of `sockets` is
// readable (bytes, the end of the stream, an error, a pending connection) or,
// where asked, writable; `ready` tells which. A WakePipe's handle may be one of
// them. A signal counts as nothing ready. False, with `error` set, only when
// the wait itself fails.
struct SocketWait {
    SocketHandle socket = kNoSocket;  // kNoSocket: left out
    bool writable = false;            // wait to write instead of to read
    bool ready = false;
};
bool WaitSockets(std::span<SocketWait> sockets, int timeoutMs, int& error);

// Sends each write at once, without waiting to coalesce small ones.
bool SetSocketNoDelay(SocketHandle s, int& error);

// One send or receive call; the count moved, or -1 with `error` set.
long SendSocket(SocketHandle s, const void* data, std::size_t length, int& error);
long ReceiveSocket(SocketHandle s, void* buffer, std::size_t length, int& error);
// The call found nothing to move yet (or was interrupted): try again later.
inline bool SocketWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Looks at the stream without taking from it and without waiting: 1 when bytes
// are there, 0 at the end of the stream (the peer has closed), -1 with `error`
// (EAGAIN/EWOULDBLOCK when merely nothing is there yet).
int PeekSocket(SocketHandle s, int& error);
// The peer has closed its sending side (or the connection is broken): bytes it
// sent before may still be waiting, but no more will come. Does not wait.
bool SocketPeerClosed(SocketHandle s);
// Bytes waiting to be read.
bool SocketBytesWaiting(SocketHandle s, std::uint32_t& count, int& error);

// A listening IPv4 stream socket bound to `local` (port 0: any free port); `bound`
// gets the address actually bound. For servers such as the stand-in gateway.
SocketHandle ListenTcp(const Ipv4Address& local, int backlog, Ipv4Address& bound, int& error);
// Takes one pending connection (blocking unless the listener is non-blocking).
// The new socket is blocking.
SocketHandle AcceptSocket(SocketHandle listener, int& error);

// A short English description of an error code from these functions.
std::string SocketErrorText(int error);

}  // namespace platform
