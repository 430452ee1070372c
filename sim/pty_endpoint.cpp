// Pseudo-terminal endpoint of the stand-in controller.
#include "sim/pty_endpoint.h"

namespace sim {

namespace {

// A client that does not read its replies must not stall the controller.
constexpr int kSendLimitMs = 1000;

}  // namespace

bool PtyEndpoint::Open() {
    if (terminal_.Open()) return true;
    lastError_ = terminal_.LastError();
    return false;
}

WaitResult PtyEndpoint::Wait(int timeoutMs, std::vector<std::uint8_t>& in) {
    const platform::PseudoTerminal::WaitOutcome outcome = terminal_.Wait(timeoutMs, in);
    if (outcome.failed) lastError_ = terminal_.LastError();
    return {outcome.sessionEnded, outcome.failed};
}

bool PtyEndpoint::Send(std::span<const std::uint8_t> bytes) { return terminal_.Send(bytes, kSendLimitMs); }

}  // namespace sim
