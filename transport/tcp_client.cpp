/*
 * Wraps one non-blocking IPv4 TCP socket over the platform socket calls. Connect resolves both
 * names, binds and starts the connect. IsConnected then polls for writability to learn the
 * outcome, and later peeks to notice a close or a reset. Each operation records its result through
 * Fail in status_ and lastError_; transfers also set lastCount_ and add to byte totals that wrap
 * at 32 bits. socket_, connected_ and connecting_ together hold the connection state, and Close
 * and DropSocket reset all three.
 */
#include "transport/tcp_client.h"

#include <cerrno>
#include <climits>
#include <vector>

namespace transport {

namespace {

// Errors after which the connection is gone for good: the owner must reconnect.
bool ConnectionLost(int error) {
    // EAGAIN is not listed, so a send or receive that would block leaves connected_ as it was.
    return error == ECONNRESET || error == EPIPE || error == ECONNABORTED || error == ETIMEDOUT ||
           error == ENOTCONN || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == ECONNREFUSED;
}

// One call moves at most this much, so every count fits the 32-bit members.
std::size_t Clamp(std::size_t length) {
    // On a 64-bit size_t, a 3 GiB request shrinks to INT32_MAX, and Send or Receive then reports
    // kShort.
    return length > static_cast<std::size_t>(INT32_MAX) ? static_cast<std::size_t>(INT32_MAX)
                                                        : length;
}

// The sum is taken in uint32, so passing INT32_MAX wraps to a negative total instead of
// overflowing a signed int.
std::int32_t AddWrapping(std::int32_t total, long count) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                     static_cast<std::uint32_t>(count));
}

}  // namespace

TcpClient::~TcpClient() { Close(); }

void TcpClient::Fail(std::int32_t code, int error) {
    // Fail is also the success path: Fail(kOk, 0) clears both fields.
    status_ = code;
    lastError_ = static_cast<std::uint32_t>(error);
}

void TcpClient::DropSocket() {
    if (socket_ != platform::kNoSocket) {
        int ignored = 0;
        platform::CloseSocket(socket_, ignored);
    }
    socket_ = platform::kNoSocket;
    connected_ = false;
    connecting_ = false;
}

void TcpClient::NoteTransferError(int error) {
    // -1 marks a failed transfer, as opposed to 0 bytes moved.
    lastCount_ = -1;
    Fail(kSocketError, error);
    // While the connect is still under way, IsConnected learns its outcome.
    if (ConnectionLost(error)) connected_ = false;
}

bool TcpClient::Resolve(const std::string& name, std::uint32_t& address) {
    if (name.empty()) {
        // An empty name fails with error 0, since no lookup was made.
        Fail(kFailed, 0);
        return false;
    }
    int error = 0;
    if (!platform::ResolveIpv4(name, address, error)) {
        Fail(kFailed, error);
        return false;
    }
    Fail(kOk, 0);
    return true;
}

bool TcpClient::SetBlocking(bool blocking) {
    if (socket_ == platform::kNoSocket) {
        Fail(kFailed, ENOTSOCK);
        return false;
    }
    int error = 0;
    const bool ok = platform::SetSocketBlocking(socket_, blocking, error);
    // Status is 0 (kOk) on success and -1 on failure, which matches none of the named results.
    Fail(ok ? 0 : -1, error);
    return ok;
}

bool TcpClient::Connect(const std::string& localName, std::uint16_t localPort,
                         const std::string& remoteName, std::uint16_t remotePort) {
    std::uint32_t localHost = 0;
    std::uint32_t remoteHost = 0;
    // An empty local interface setting means "any interface", as "0.0.0.0" does.
    if (!Resolve(localName.empty() ? std::string("0.0.0.0") : localName, localHost)) return false;
    if (!Resolve(remoteName, remoteHost)) return false;

    // Close also resets status_ to kOk before the new attempt.
    if (socket_ != platform::kNoSocket) Close();
    totalSent_ = 0;
    totalReceived_ = 0;
    lastCount_ = 0;

    int error = 0;
    socket_ = platform::OpenTcpSocket(error);
    if (socket_ == platform::kNoSocket) {
        Fail(kFailed, error);
        return false;
    }
    localAddress_ = {localHost, localPort};
    if (!platform::BindSocket(socket_, localAddress_, error)) {
        Fail(-1, error);
        return false;
    }
    remoteAddress_ = {remoteHost, remotePort};
    // The socket is made non-blocking after the bind and before the connect, so StartConnect
    // returns at once.
    if (!SetBlocking(false)) return false;

    switch (platform::StartConnect(socket_, remoteAddress_, error)) {
        case platform::ConnectStart::InProgress:
            connecting_ = true;
            Fail(kOk, 0);
            return true;
        case platform::ConnectStart::Connected:
            // Some connects (loopback) finish at once; that is simply an early success.
            connected_ = true;
            Fail(kOk, 0);
            return true;
        case platform::ConnectStart::Failed:
            break;
    }
    // Only the Failed case falls through to here.
    Fail(kFailed, error);
    return false;
}

bool TcpClient::IsConnected() {
    if (socket_ == platform::kNoSocket) return false;
    int error = 0;
    if (connecting_) {
        platform::SocketReadiness ready;
        // A zero-timeout poll for writability; not ready yet means still connecting, and no state
        // changes.
        if (platform::PollSocket(socket_, false, true, false, 0, ready, error) <= 0) return false;
        int outcome = 0;
        // If reading the socket's pending error itself fails, that call's error is used as the
        // outcome.
        if (!platform::TakeSocketError(socket_, outcome, error)) outcome = error;
        connecting_ = false;
        if (outcome != 0) {
            // Refused or unreachable: the socket is spent. Dropping it keeps a later
            // poll from mistaking the cleared error for a success.
            Fail(kFailed, outcome);
            DropSocket();
            return false;
        }
        connected_ = true;
        return true;
    }
    if (!connected_) return false;
    // An orderly close shows as the end of the stream once every byte sent before
    // it has been read; a reset shows as an error.
    const int peek = platform::PeekSocket(socket_, error);
    // A peek of 0 is the orderly end of the stream.
    if (peek == 0) {
        connected_ = false;
        Fail(kFailed, ENOTCONN);
    } else if (peek < 0 && error != EAGAIN && error != EWOULDBLOCK) {
        connected_ = false;
        Fail(kFailed, error);
    }
    return connected_;
}

bool TcpClient::Close() {
    // Cleared first, so after Close lastError_ is non-zero only when the close call failed.
    lastError_ = 0;
    if (socket_ == platform::kNoSocket) return true;
    int error = 0;
    platform::ShutdownSocketSend(socket_, error);  // fails harmlessly when never connected
    if (!platform::CloseSocket(socket_, error)) lastError_ = static_cast<std::uint32_t>(error);
    socket_ = platform::kNoSocket;
    connected_ = false;
    connecting_ = false;
    status_ = kOk;
    return true;
}

bool TcpClient::Send(const void* data, std::size_t length) {
    if (socket_ == platform::kNoSocket) {
        Fail(kFailed, ENOTSOCK);
        return false;
    }
    const std::size_t asked = Clamp(length);
    int error = 0;
    const long n = platform::SendSocket(socket_, data, asked, error);
    if (n < 0) {
        NoteTransferError(error);
        return false;
    }
    lastCount_ = static_cast<std::int32_t>(n);
    totalSent_ = AddWrapping(totalSent_, n);
    // Any shortfall, including a request shrunk by Clamp, gives kShort and a false return.
    Fail(static_cast<std::size_t>(n) < length ? kShort : kOk, 0);
    return status_ == kOk;
}

bool TcpClient::Receive(void* buffer, std::size_t length) {
    if (socket_ == platform::kNoSocket) {
        Fail(kFailed, ENOTSOCK);
        return false;
    }
    if (length == 0) {
        // A zero-length read would look just like the end of the stream.
        lastCount_ = 0;
        Fail(kOk, 0);
        return true;
    }
    int error = 0;
    const long n = platform::ReceiveSocket(socket_, buffer, Clamp(length), error);
    if (n < 0) {
        NoteTransferError(error);
        return false;
    }
    lastCount_ = static_cast<std::int32_t>(n);
    totalReceived_ = AddWrapping(totalReceived_, n);
    // The peer has closed: nothing more will ever come on this connection.
    if (n == 0) connected_ = false;
    // A read of 0 bytes for a non-zero length lands here as kShort, after connected_ was cleared.
    Fail(static_cast<std::size_t>(n) < length ? kShort : kOk, 0);
    return status_ == kOk;
}

std::uint32_t TcpClient::Available() {
    if (socket_ == platform::kNoSocket) {
        Fail(kFailed, ENOTSOCK);
        return 0;
    }
    std::uint32_t count = 0;
    int error = 0;
    const bool ok = platform::SocketBytesWaiting(socket_, count, error);
    Fail(ok ? 0 : -1, error);
    return ok ? count : 0;
}

bool TcpClient::Select(bool readable, bool writable, bool exceptional, int milliseconds) {
    if (socket_ == platform::kNoSocket) {
        // Select leaves status_ alone and records only the error code.
        lastError_ = ENOTSOCK;
        return false;
    }
    platform::SocketReadiness ready;
    int error = 0;
    const int rc = platform::PollSocket(socket_, readable, writable, exceptional, milliseconds,
                                        ready, error);
    lastError_ = static_cast<std::uint32_t>(error);
    // A timeout (0) and an error (negative) both return false; lastError_ tells them apart.
    return rc > 0;
}

bool TcpClient::PeerClosed() {
    if (socket_ == platform::kNoSocket) return true;
    // Closes on the peer's side are noticed here even while unread bytes remain, unlike the peek
    // in IsConnected.
    if (!platform::SocketPeerClosed(socket_)) return false;
    connected_ = false;
    Fail(kFailed, ENOTCONN);
    return true;
}

void TcpClient::Drain() {
    // Available returns 0 on error, so then nothing is read.
    const std::uint32_t n = Available();
    if (n == 0) return;
    std::vector<std::uint8_t> scrap(n);
    // A single receive of the count seen; bytes that arrive after the count stay waiting.
    Receive(scrap.data(), scrap.size());
}

}  // namespace transport
