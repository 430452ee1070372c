// Wake-up on Windows: a loopback datagram socket connected to itself's
// partner, so the waiting thread waits on it beside other sockets.
#include "platform/wake_pipe.h"

#include <winsock2.h>

#include "platform/error_text.h"

namespace platform {

namespace {

void CloseQuietly(SocketHandle& s) {
    int ignored = 0;
    if (s != kNoSocket) CloseSocket(s, ignored);
    s = kNoSocket;
}

SocketHandle BoundDatagramSocket(sockaddr_in& address, int& error) {
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = ErrnoFromSystemError(static_cast<unsigned long>(WSAGetLastError()));
        return kNoSocket;
    }
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = ErrnoFromSystemError(static_cast<unsigned long>(WSAGetLastError()));
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

}  // namespace

WakePipe::~WakePipe() {
    CloseQuietly(read_);
    CloseQuietly(write_);
}

bool WakePipe::Open(int& error) {
    error = 0;
    if (read_ != kNoSocket) return true;
    // OpenTcpSocket starts Winsock; the socket itself is not needed.
    SocketHandle starter = OpenTcpSocket(error);
    if (starter == kNoSocket) return false;
    CloseQuietly(starter);
    sockaddr_in readAddress, writeAddress;
    read_ = BoundDatagramSocket(readAddress, error);
    if (read_ != kNoSocket) write_ = BoundDatagramSocket(writeAddress, error);
    // Each takes datagrams from the other only.
    if (write_ == kNoSocket ||
        connect(static_cast<SOCKET>(write_), reinterpret_cast<sockaddr*>(&readAddress), sizeof readAddress) != 0 ||
        connect(static_cast<SOCKET>(read_), reinterpret_cast<sockaddr*>(&writeAddress), sizeof writeAddress) != 0) {
        if (error == 0) error = ErrnoFromSystemError(static_cast<unsigned long>(WSAGetLastError()));
        CloseQuietly(read_);
        CloseQuietly(write_);
        return false;
    }
    return true;
}

void WakePipe::Wake() {
    if (write_ == kNoSocket) return;
    const char byte = 1;
    // A full queue already holds a wake-up; nothing is lost by failing.
    send(static_cast<SOCKET>(write_), &byte, 1, 0);
}

void WakePipe::Drain() {
    char bytes[64];
    for (int reads = 0; read_ != kNoSocket && reads < 1024; ++reads)
        if (recv(static_cast<SOCKET>(read_), bytes, sizeof bytes, 0) <= 0) break;
}

}  // namespace platform
