// TcpClient: the IPv4 TCP connection to an RS-485 gateway. Bound to a chosen
// local interface, connected without blocking, then used for short non-blocking
// sends and reads of bytes already waiting.
#pragma once
#include "platform/socket.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace transport {

class TcpClient {
public:
    // Results kept in `status` by the transfers and the connect.
    static constexpr std::int32_t kOk = 0;
    static constexpr std::int32_t kFailed = 1;       // no socket, unknown name, connect refused
    static constexpr std::int32_t kSocketError = 2;  // the send or receive call failed
    static constexpr std::int32_t kShort = 3;        // fewer bytes moved than asked

    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // A dotted IPv4 text as it stands, otherwise the host name's first IPv4 address.
    bool Resolve(const std::string& name, std::uint32_t& address);
    bool SetBlocking(bool blocking);

    // Binds to the local interface (empty name: any interface; port 0: any free
    // port) and starts a non-blocking connect. True means the attempt is under way;
    // IsConnected tells when it has completed. Drops an earlier connection and
    // resets the byte totals once both names have resolved.
    bool Connect(const std::string& localName, std::uint16_t localPort,
                 const std::string& remoteName, std::uint16_t remotePort);

    // Never blocks. True once the connect has completed, false again as soon as
    // the peer is found to have closed or reset the connection (or the connect
    // was refused), so the owner knows to reconnect.
    bool IsConnected();
    bool Close();  // always true

    bool Send(const void* data, std::size_t length);      // true when all bytes were taken
    bool Receive(void* buffer, std::size_t length);       // true when exactly length bytes came
    std::uint32_t Available();                            // bytes waiting; 0 on error
    bool Select(bool readable, bool writable, bool exceptional, int milliseconds);
    void Drain();                                         // throws every waiting byte away
    // Never blocks. True when the peer has closed the connection, even while
    // bytes it sent before are still waiting: no more will come, and the
    // connection then counts as lost.
    bool PeerClosed();

    std::int32_t GetStatus() const { return status_; }
    std::uint32_t GetLastError() const { return lastError_; }
    std::int32_t GetLastCount() const { return lastCount_; }
    std::int32_t GetTotalReceived() const { return totalReceived_; }
    std::int32_t GetTotalSent() const { return totalSent_; }
    const platform::Ipv4Address& GetLocalAddress() const { return localAddress_; }
    const platform::Ipv4Address& GetRemoteAddress() const { return remoteAddress_; }
    bool HasSocket() const { return socket_ != platform::kNoSocket; }

private:
    void Fail(std::int32_t code, int error);
    void DropSocket();  // closes without touching status or lastError
    void NoteTransferError(int error);

    platform::SocketHandle socket_ = platform::kNoSocket;
    bool connected_ = false;
    std::int32_t status_ = 0;
    platform::Ipv4Address localAddress_;
    platform::Ipv4Address remoteAddress_;
    std::int32_t lastCount_ = 0;
    std::uint32_t lastError_ = 0;
    std::int32_t totalReceived_ = 0;
    std::int32_t totalSent_ = 0;
    // The connect started by Connect has not been seen to finish yet.
    bool connecting_ = false;
};

}  // namespace transport
