// A loopback listener (127.0.0.1, any free port) and the peer side of the
// connection it accepts: the test plays the gateway.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "platform/tick.h"

namespace testsupport {

// Polls `done` every few ms for at most `limitMs`.
inline bool WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs = 5000) {
    const std::uint32_t start = platform::TickCount();
    for (int round = 0; round < 10000; ++round) {
        if (done()) return true;
        if (platform::TicksSince(start) > limitMs) break;
        platform::SleepMs(2);
    }
    return done();
}

inline void CloseSocketHandle(platform::SocketHandle& s) {
    if (s == platform::kNoSocket) return;
    int ignored = 0;
    platform::CloseSocket(s, ignored);
    s = platform::kNoSocket;
}

class TcpListener {
public:
    explicit TcpListener(int backlog = 4) {
        int error = 0;
        fd = platform::ListenTcp({platform::kLoopbackHost, 0}, backlog, bound, error);
        EXPECT_NE(fd, platform::kNoSocket) << platform::SocketErrorText(error);
    }
    ~TcpListener() {
        CloseSocketHandle(peer);
        CloseSocketHandle(fd);
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t Port() const { return bound.port; }

    // Accepts one connection, waiting at most a few seconds for it.
    bool Accept() {
        platform::SocketReadiness ready;
        int error = 0;
        if (platform::PollSocket(fd, true, false, false, 5000, ready, error) <= 0) return false;
        CloseSocketHandle(peer);
        peer = platform::AcceptSocket(fd, error);
        return peer != platform::kNoSocket;
    }
    bool PeerSend(const std::vector<std::uint8_t>& bytes) {
        int error = 0;
        return platform::SendSocket(peer, bytes.data(), bytes.size(), error) == static_cast<long>(bytes.size());
    }
    // What the client has sent: waits until `count` bytes are in, the stream
    // ends or `limitMs` has passed.
    std::vector<std::uint8_t> PeerRead(std::size_t count, std::uint32_t limitMs = 5000) {
        std::vector<std::uint8_t> got;
        WaitUntil(
            [&] {
                std::uint8_t buf[256];
                int error = 0;
                platform::SocketReadiness ready;
                if (platform::PollSocket(peer, true, false, false, 1, ready, error) > 0) {
                    const long n = platform::ReceiveSocket(peer, buf, sizeof buf, error);
                    if (n > 0) got.insert(got.end(), buf, buf + n);
                    if (n <= 0) return true;
                }
                return got.size() >= count;
            },
            limitMs);
        return got;
    }
    // True once the peer sees the end of the stream from the client.
    bool PeerSeesClose() {
        return WaitUntil([&] {
            std::uint8_t buf[64];
            int error = 0;
            platform::SocketReadiness ready;
            if (platform::PollSocket(peer, true, false, false, 1, ready, error) <= 0) return false;
            return platform::ReceiveSocket(peer, buf, sizeof buf, error) <= 0;
        });
    }
    void ClosePeer(bool reset) {
        if (reset && peer != platform::kNoSocket) {
            int error = 0;
            platform::AbortSocket(peer, error);
            peer = platform::kNoSocket;
        }
        CloseSocketHandle(peer);
    }

    platform::SocketHandle fd = platform::kNoSocket;
    platform::SocketHandle peer = platform::kNoSocket;
    platform::Ipv4Address bound;
};

// A loopback port that never takes a connection: its listener's queue is
// kept full, so a connect gets no answer until it gives up.
class FullListener {
public:
    FullListener() : listener_(0) {
        int error = 0;
        filler_ = platform::OpenTcpSocket(error);
        EXPECT_EQ(platform::StartConnect(filler_, {platform::kLoopbackHost, Port()}, error),
                  platform::ConnectStart::Connected);
    }
    ~FullListener() { CloseSocketHandle(filler_); }
    std::uint16_t Port() const { return listener_.Port(); }

private:
    TcpListener listener_;
    platform::SocketHandle filler_ = platform::kNoSocket;
};

}  // namespace testsupport
