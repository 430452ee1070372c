// Where the stand-in controller meets its client: a pseudo-terminal (the
// RS-485 adapter), a serial port (one end of a null-modem pair) or a loopback
// TCP port (the gateway). Raw RTU bytes both ways, CRC included.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct WaitResult {
    bool sessionEnded = false;  // the client went away (closed the port or the connection)
    bool failed = false;        // the endpoint itself broke; LastError says why
};

// Used by one worker thread, except Wake, which any thread may call.
class Endpoint {
public:
    virtual ~Endpoint() = default;

    // Creates the pseudo-terminal or the listening socket.
    virtual bool Open() = 0;
    // "pty /dev/pts/N", "tcp 127.0.0.1:PORT" or "com COMn", valid after Open.
    virtual std::string Description() const = 0;

    // Waits up to `timeoutMs` (negative: no limit) for bytes from the client,
    // a session change or a Wake, and appends the bytes that came to `in`.
    virtual WaitResult Wait(int timeoutMs, std::vector<std::uint8_t>& in) = 0;

    // Sends to the current client; false when there is none or it does not
    // take the bytes within a bounded time.
    virtual bool Send(std::span<const std::uint8_t> bytes) = 0;

    // Ends the current session as a broken line would. True when it has
    // ended now; false when it lasts until the client itself goes away.
    virtual bool DropSession() = 0;

    virtual void Wake() = 0;

    const std::string& LastError() const { return lastError_; }

protected:
    std::string lastError_;
};

}  // namespace sim
