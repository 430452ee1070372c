// The monitor's Modbus master operations over the link: read registers
// (function 3 or 4), write one register (6), write several (16). Each builds
// its request, runs one exchange, checks the reply, keeps the outcome in
// OpResult and reports a failure in its fixed text.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace transport { class DeviceLink; }

namespace device {


class ModbusClient {
public:
    // Receives the failure texts (the poll thread passes them on to the window).
    using TextSink = std::function<void(const std::string&)>;

    ModbusClient(transport::DeviceLink* link, std::uint8_t slaveAdr, TextSink postText)
        : link(link), slaveAdr(slaveAdr), post_(std::move(postText)) {}

    // Quantity 1..32; `dest` gets the values in host order. Anything else
    // sends nothing, reports nothing and fails.
    bool ReadRegisters(std::uint8_t function, std::uint16_t first, std::uint16_t quantity, std::uint16_t* dest);
    bool WriteRegister(std::uint16_t address, std::uint16_t value);
    // Quantity 2..32 (one register goes as WriteRegister); values in host order.
    bool WriteRegisters(std::uint16_t first, std::uint16_t quantity, const std::uint16_t* values);
    void PostText(const std::string& text);

    transport::DeviceLink* link;
    std::uint8_t slaveAdr;
    bool opResult = false;
    // The failed operation had a reply, but a bad one (a wrong CRC, too
    // short, not the answer to the request): noise on the line rather than a
    // controller that is not there.
    bool badReply = false;

private:
    // After an exchange: sets OpResult and BadReply, posts `failedText` on failure.
    bool Finish(bool exchanged, bool sound, const char* failedText);

    TextSink post_;
};

// Accepts a function 3 or 4 reply to `request` (a read of `quantity`
// registers) and stores its values in host order into `dest`; false, with
// `dest` untouched, when the reply fails its checks.
bool TakeReadReply(std::span<const std::uint8_t> reply, std::span<const std::uint8_t> request,
                   std::uint16_t quantity, std::uint16_t* dest);

// Turns `count` 16-bit values between wire and host order in place; does
// nothing for 0 or more than 32.
void SwapRegisters(std::uint16_t count, std::uint16_t* values);

}  // namespace device
