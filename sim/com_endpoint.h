// The stand-in controller on a serial port: one end of a null-modem pair (a
// cable, or a virtual pair on Windows), the client opening the other end.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "sim/endpoint.h"

namespace sim {

class ComEndpoint final : public Endpoint {
public:
    // COMn as this system names it (see platform/com_names.h).
    explicit ComEndpoint(int number) : number_(number) {}

    bool Open() override;
    std::string Description() const override { return "com COM" + std::to_string(number_); }

    WaitResult Wait(int timeoutMs, std::vector<std::uint8_t>& in) override;
    bool Send(std::span<const std::uint8_t> bytes) override;
    // A serial line cannot be hung up from the device's end, and the device
    // does not see its client come and go: the session lasts.
    bool DropSession() override { return false; }
    void Wake() override { woken_ = true; }

private:
    bool Fail(const std::string& what);

    int number_;
    platform::SerialPort port_;
    std::atomic<bool> woken_{false};
};

}  // namespace sim
