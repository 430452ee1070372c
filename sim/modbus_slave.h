// The controller's Modbus RTU slave side: one whole request frame in, the
// reply frame (or silence) out. No I/O and no waiting.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/modbus_frames.h"

namespace sim {

class Controller;

// Exception codes the controller answers with.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;
inline constexpr std::size_t kExceptionReplyLength = 5;

class ModbusSlave {
public:
    explicit ModbusSlave(Controller& controller) : controller_(controller) {}

    // Carries out `request` (a whole frame, CRC included) and writes the
    // reply into `reply`; returns its length, 0 for no reply. Silent for a
    // bad CRC, another slave's address, any broadcast (address 0; writes
    // are still carried out) and while the boot loader runs. Serves
    // function 3 on holding registers 0..11, 4 on input registers 0..31, 6
    // and 16 on the holding registers, and the restart command; anything
    // else gets an exception reply.
    std::size_t Handle(std::span<const std::uint8_t> request,
                       std::span<std::uint8_t, protocol::kMaxReplyLength> reply);

private:
    Controller& controller_;
};

}  // namespace sim
