// The stand-in controller behind a TCP gateway: a listener on 127.0.0.1 that
// passes RTU bytes unchanged, CRC included, as an RS-485 gateway does.
#pragma once
#include <cstdint>
#include <string>

#include "sim/endpoint.h"
#include "platform/socket.h"
#include "platform/wake_pipe.h"

namespace sim {

// One client at a time, like a gateway with a single RS-485 line: a
// connection that comes while another is served is closed at once, so its
// client learns at once that the line is taken. A client that reconnects is
// served again.
class TcpEndpoint final : public Endpoint {
public:
    // `port` 0 picks a free port.
    explicit TcpEndpoint(std::uint16_t port) : port_(port) {}
    ~TcpEndpoint() override;
    TcpEndpoint(const TcpEndpoint&) = delete;
    TcpEndpoint& operator=(const TcpEndpoint&) = delete;

    bool Open() override;
    std::string Description() const override { return "tcp 127.0.0.1:" + std::to_string(port_); }
    std::uint16_t Port() const { return port_; }

    WaitResult Wait(int timeoutMs, std::vector<std::uint8_t>& in) override;
    bool Send(std::span<const std::uint8_t> bytes) override;
    bool DropSession() override;
    void Wake() override { wake_.Wake(); }

    bool HasClient() const { return client_ != platform::kNoSocket; }

private:
    bool Fail(const std::string& what, int err);
    bool SendWithin(std::span<const std::uint8_t> bytes, int limitMs);
    void Accept();
    void CloseClient();

    std::uint16_t port_;
    platform::SocketHandle listener_ = platform::kNoSocket;
    platform::SocketHandle client_ = platform::kNoSocket;
    bool lostClient_ = false;  // a failed send ended the session; the next Wait reports it
    platform::WakePipe wake_;
};

}  // namespace sim
