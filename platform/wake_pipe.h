// A wake-up that any thread can send to a thread waiting on sockets or on
// standard input: a pipe on POSIX, a loopback datagram socket pair on Windows,
// so it is waited on beside sockets (WaitSockets).
#pragma once
#include "platform/socket.h"

namespace platform {

class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Open(int& error);
    bool IsOpen() const { return read_ != kNoSocket; }
    // What the waiting thread waits on: it is readable once Wake was called.
    SocketHandle WaitHandle() const { return read_; }
    void Wake();   // any thread, and a signal handler; never blocks
    void Drain();  // the waiting thread, after WaitHandle was reported readable

private:
    SocketHandle read_ = kNoSocket;
    SocketHandle write_ = kNoSocket;
};

}  // namespace platform
