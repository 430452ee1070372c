// The stand-in controller on a serial line its clients open as a port: a
// pseudo-terminal (/dev/pts/N, or a symbolic link to it). See
// platform/pseudo_terminal.h for how it follows its clients.
#pragma once
#include <string>
#include <vector>

#include "platform/pseudo_terminal.h"
#include "sim/endpoint.h"

namespace sim {

class PtyEndpoint final : public Endpoint {
public:
    // `linkPath`: also make a symbolic link to the terminal there (empty:
    // none). An existing symbolic link there is replaced; anything else
    // there makes Open fail.
    explicit PtyEndpoint(std::string linkPath = {}) : terminal_(std::move(linkPath)) {}

    bool Open() override;
    std::string Description() const override { return "pty " + terminal_.Path(); }
    const std::string& SlavePath() const { return terminal_.Path(); }

    WaitResult Wait(int timeoutMs, std::vector<std::uint8_t>& in) override;
    bool Send(std::span<const std::uint8_t> bytes) override;
    // A serial line cannot be hung up from the device's end: the session
    // lasts until the client closes the port.
    bool DropSession() override { return false; }
    void Wake() override { terminal_.Wake(); }

private:
    platform::PseudoTerminal terminal_;
};

}  // namespace sim
