// Loopback TCP endpoint of the stand-in controller.
#include "sim/tcp_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/error_text.h"
#include "sim/descriptor_io.h"

namespace sim {

namespace {

constexpr std::size_t kReadChunk = 512;
constexpr int kSendLimitMs = 1000;

}  // namespace

TcpEndpoint::~TcpEndpoint() {
    CloseClient();
    if (listener_ >= 0) close(listener_);
}

bool TcpEndpoint::Fail(const std::string& what, int err) {
    lastError_ = what + ": " + platform::SystemErrorText(err);
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return false;
}

bool TcpEndpoint::Open() {
    if (listener_ >= 0) return true;
    if (!wake_.Open()) return Fail("cannot create a wake-up pipe", errno);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return Fail("cannot create a socket", errno);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    const std::string where = "127.0.0.1:" + std::to_string(port_);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Fail("cannot listen on " + where, errno);
    if (listen(listener_, 4) != 0) return Fail("cannot listen on " + where, errno);
    socklen_t length = sizeof address;
    if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Fail("cannot read the listening port", errno);
    port_ = ntohs(address.sin_port);
    return true;
}

void TcpEndpoint::CloseClient() {
    if (client_ >= 0) close(client_);
    client_ = -1;
}

void TcpEndpoint::Accept() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_ >= 0) {
        close(fd);
        return;
    }
    // Replies go out as the controller makes them, paced or not: no
    // coalescing delay.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = fd;
}

WaitResult TcpEndpoint::Wait(int timeoutMs, std::vector<std::uint8_t>& in) {
    WaitResult result;
    if (listener_ < 0) {
        result.failed = true;
        lastError_ = "the listener is not open";
        return result;
    }
    if (lostClient_) {
        lostClient_ = false;
        result.sessionEnded = true;
        return result;
    }
    std::array<pollfd, 3> fds{{{client_, POLLIN, 0}, {listener_, POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}}};
    if (!PollDescriptors(fds, timeoutMs, lastError_)) {
        result.failed = true;
        return result;
    }
    // The served client first: a client that closes and reconnects at once
    // must find the line free.
    if (client_ >= 0 && fds[0].revents) {
        std::uint8_t chunk[kReadChunk];
        const ssize_t n = recv(client_, chunk, sizeof chunk, 0);
        if (n > 0) {
            in.insert(in.end(), chunk, chunk + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            CloseClient();
            result.sessionEnded = true;
        }
    }
    if (fds[1].revents & POLLIN) Accept();
    if (fds[2].revents) wake_.Drain();
    return result;
}

bool TcpEndpoint::Send(std::span<const std::uint8_t> bytes) {
    if (client_ < 0) return false;
    if (WriteWithin(client_, true, bytes, kSendLimitMs)) return true;
    // A client that does not take its reply has gone, as far as the line
    // is concerned.
    CloseClient();
    lostClient_ = true;
    return false;
}

bool TcpEndpoint::DropSession() {
    CloseClient();
    return true;
}

}  // namespace sim
