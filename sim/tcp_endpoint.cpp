// Loopback TCP endpoint of the stand-in controller.
#include "sim/tcp_endpoint.h"

#include <array>

#include "platform/tick.h"

namespace sim {

namespace {

// Bytes taken per receive call. A longer burst arrives over several Wait calls.
constexpr std::size_t kReadChunk = 512;
// Longest time one reply may take to leave before the client is dropped.
constexpr int kSendLimitMs = 1000;

// Closes the handle if it is open and resets it, so a second call does nothing. The close error is
// discarded.
void Close(platform::SocketHandle& s) {
    int ignored = 0;
    if (s != platform::kNoSocket) platform::CloseSocket(s, ignored);
    s = platform::kNoSocket;
}

}  // namespace

TcpEndpoint::~TcpEndpoint() {
    CloseClient();
    Close(listener_);
}

// Every Open failure closes the listener, so a later Open starts again from the beginning.
bool TcpEndpoint::Fail(const std::string& what, int err) {
    lastError_ = what + ": " + platform::SocketErrorText(err);
    Close(listener_);
    return false;
}

bool TcpEndpoint::Open() {
    // If the listener is already open, a second Open changes nothing.
    if (listener_ != platform::kNoSocket) return true;
    int error = 0;
    if (!wake_.Open(error)) return Fail("cannot create a wake-up pipe", error);
    platform::Ipv4Address bound;
    // The bound address is read back below, so Port() and Description() show the real port when 0
    // asked for a free one.
    listener_ = platform::ListenTcp({platform::kLoopbackHost, port_}, 4, bound, error);
    if (listener_ == platform::kNoSocket) return Fail("cannot listen on 127.0.0.1:" + std::to_string(port_), error);
    // Non-blocking, so the accept in Wait cannot hang if the pending connection has already
    // vanished.
    if (!platform::SetSocketBlocking(listener_, false, error)) return Fail("cannot listen without blocking", error);
    port_ = bound.port;
    return true;
}

void TcpEndpoint::CloseClient() { Close(client_); }

void TcpEndpoint::Accept() {
    int error = 0;
    platform::SocketHandle s = platform::AcceptSocket(listener_, error);
    if (s == platform::kNoSocket) return;
    // A connection that arrives while a client is being served is closed at once, as is one that
    // cannot be made non-blocking.
    if (client_ != platform::kNoSocket || !platform::SetSocketBlocking(s, false, error)) {
        Close(s);
        return;
    }
    // Replies go out as the controller makes them, paced or not: no
    // coalescing delay.
    platform::SetSocketNoDelay(s, error);
    client_ = s;
}

WaitResult TcpEndpoint::Wait(int timeoutMs, std::vector<std::uint8_t>& in) {
    WaitResult result;
    if (listener_ == platform::kNoSocket) {
        result.failed = true;
        lastError_ = "the listener is not open";
        return result;
    }
    // A session lost during Send is reported here exactly once, before any waiting.
    if (lostClient_) {
        lostClient_ = false;
        result.sessionEnded = true;
        return result;
    }
    // The slots are fixed: 0 is the client, 1 the listener, 2 the wake-up handle. The client slot
    // holds kNoSocket when nobody is connected.
    std::array<platform::SocketWait, 3> waits{{{client_}, {listener_}, {wake_.WaitHandle()}}};
    int error = 0;
    if (!platform::WaitSockets(waits, timeoutMs, error)) {
        lastError_ = "wait: " + platform::SocketErrorText(error);
        result.failed = true;
        return result;
    }
    // The served client first: a client that closes and reconnects at once
    // must find the line free.
    if (client_ != platform::kNoSocket && waits[0].ready) {
        std::uint8_t chunk[kReadChunk];
        const long n = platform::ReceiveSocket(client_, chunk, sizeof chunk, error);
        if (n > 0) {
            in.insert(in.end(), chunk, chunk + n);
        } else if (n == 0 || !platform::SocketWouldBlock(error)) {
            CloseClient();
            result.sessionEnded = true;
        }
    }
    // Accepting comes after reading, so a client that closed during this same wait has freed the
    // line before its reconnection is accepted.
    if (waits[1].ready) Accept();
    if (waits[2].ready) wake_.Drain();
    return result;
}

// All of `bytes` within `limitMs`, so a client that stops reading cannot
// stall the controller.
bool TcpEndpoint::SendWithin(std::span<const std::uint8_t> bytes, int limitMs) {
    const std::uint32_t start = platform::TickCount();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int error = 0;
        const long n = platform::SendSocket(client_, bytes.data() + sent, bytes.size() - sent, error);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && !platform::SocketWouldBlock(error)) return false;
        // Each pass waits only for the time left. For example, with a 1000 ms limit and 300 ms
        // spent, it waits at most 700 ms for room to send.
        const std::uint32_t spent = platform::TicksSince(start);
        if (spent >= static_cast<std::uint32_t>(limitMs)) return false;
        platform::SocketWait out{client_, true};
        // The wait's result is ignored; the next send attempt or the time check decides what
        // happens.
        platform::WaitSockets({&out, 1}, limitMs - static_cast<int>(spent), error);
    }
    return true;
}

bool TcpEndpoint::Send(std::span<const std::uint8_t> bytes) {
    if (client_ == platform::kNoSocket) return false;
    if (SendWithin(bytes, kSendLimitMs)) return true;
    // A client that does not take its reply has gone, as far as the line
    // is concerned.
    CloseClient();
    lostClient_ = true;
    return false;
}

bool TcpEndpoint::DropSession() {
    // Always succeeds. The listener stays open for the next client.
    CloseClient();
    return true;
}

}  // namespace sim
