// Windows has no pseudo-terminals: the stand-in controller listens on TCP
// there. Open says so.
#include "platform/pseudo_terminal.h"

namespace platform {

PseudoTerminal::PseudoTerminal(std::string linkPath) : linkPath_(std::move(linkPath)) {}

PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::Open() {
    lastError_ = "no pseudo-terminals on this system: listen on TCP (--tcp PORT) or on a serial port (--com N)";
    return false;
}

PseudoTerminal::WaitOutcome PseudoTerminal::Wait(int, std::vector<std::uint8_t>&) {
    lastError_ = "the terminal is not open";
    return {false, true};
}

bool PseudoTerminal::Send(std::span<const std::uint8_t>, int) { return false; }

}  // namespace platform
