// DeviceLink: the one link to the controller, over a COM port or a TCP gateway.
// It offers a single request/reply step with a reply of known length, and
// narrates every step, with a dump of the bytes, to an optional traffic log.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "transport/com_port.h"
#include "transport/traffic_log.h"
#include "transport/tcp_client.h"

namespace transport {

class DeviceLink {
public:
    // The monitor takes any complete reply (the Modbus checks are the
    // caller's); the updater's boot-loader replies must also add up to 0
    // modulo 256.
    enum class ReplyCheck { None, Sum8 };

    static constexpr std::uint16_t kDefaultTcpPort = 4001;
    static constexpr std::size_t kMaxAddressLength = 79;

    // COM-port link on COMn; 0 and negative numbers mean COM1. Nothing is opened.
    explicit DeviceLink(std::int32_t comPort, ReplyCheck check = ReplyCheck::None);
    // TCP link to a gateway; port 0 means 4001. An address that is empty after
    // trimming gives a link whose every operation fails. Nothing is connected.
    DeviceLink(const std::string& address, std::uint32_t port, ReplyCheck check = ReplyCheck::None);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    bool Open();
    void Close();
    // COM: the port is open; TCP: the connection is established. False again
    // once the device or the gateway is gone, so the owner can reopen.
    bool IsOpen();
    bool Exchange(const std::uint8_t* request, std::uint16_t requestLength, std::uint8_t* reply,
                  std::uint16_t replyLength, std::uint32_t minimumMs);
    void SetLines(bool on);
    std::string GetAddress() const { return tcpAddress; }
    // TCP: the connect Open started has ended without a connection (refused,
    // unreachable); LastError tells why.
    bool ConnectFailed() const { return tcp && !tcp->HasSocket(); }
    // The link as the user knows it: "COM40 (/dev/ttyUSB7)" (the device
    // only when the number names one), "TCP 192.168.1.100:4001".
    std::string Name() const;
    // The error code of the transport's last open, connect or loss.
    int LastError() const;
    // The name and the reason for `err`: "COM40 (/dev/ttyUSB7): устройство
    // отсутствует", "TCP 10.0.0.5:4001: соединение отклонено".
    std::string FailureText(int err) const;
    bool Purge();
    bool Send(const std::uint8_t* data, std::uint32_t length);
    bool Receive(std::uint8_t* buffer, std::uint32_t length);
    bool Available(std::uint32_t& count);
    bool WaitFor(std::uint32_t count, std::int32_t limitMs);
    void Log(const std::string& text);

    // The reply time limit Exchange applies for these arguments.
    std::uint32_t ReplyLimit(std::uint16_t replyLength, std::uint32_t minimumMs) const;

    std::unique_ptr<ComPort> com;          // COM-port link only
    std::int32_t comPort = 0;
    std::unique_ptr<TcpClient> tcp;   // TCP link with an address only
    std::string tcpAddress;
    std::uint16_t tcpPort = kDefaultTcpPort;
    TrafficLog* log = nullptr;         // not owned; set by the owner
    std::int32_t timeout = 500;        // ms, before Exchange clamps it
    // Local IPv4 address the TCP client binds before it connects.
    std::string localInterface = "0.0.0.0";

private:
    // Blocks until input may have arrived or waitMs has passed.
    void WaitInput(std::uint32_t waitMs);

    ReplyCheck check_;
};

}  // namespace transport
