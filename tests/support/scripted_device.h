// A device on a pseudo-terminal that a COM number points at: for each exchange
// the test scripts what it answers. It plays its part on a thread of its own
// while the code under test blocks in its exchange.
#pragma once
#include <string>
#include <thread>
#include <vector>

#include "support/com_alias.h"
#include "support/pty_pair.h"

namespace testsupport {

class ScriptedDevice {
public:
    // `comNumber` is pointed at the line through an alias; on Windows, which
    // has no aliases, the line's own port number is used instead. Number()
    // gives the one to open.
#ifdef _WIN32
    explicit ScriptedDevice(int) : number_(pty_.number()) {}
#else
    explicit ScriptedDevice(int comNumber) : alias_(comNumber, pty_.path()), number_(comNumber) {}
#endif
    int Number() const { return number_; }
    ~ScriptedDevice() { Join(); }
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Next exchange: take a request of `requestLength` bytes, then send `reply`.
    void Answer(std::size_t requestLength, const std::vector<std::uint8_t>& reply) {
        Join();
        device_ = std::thread([this, requestLength, reply] {
            received_ = pty_.Receive(requestLength);
            if (!reply.empty()) pty_.Send(std::string(reply.begin(), reply.end()));
        });
    }
    // Waits for the device's part to end and returns the request it took.
    std::vector<std::uint8_t> Received() {
        Join();
        return std::vector<std::uint8_t>(received_.begin(), received_.end());
    }
    PtyPair& pty() { return pty_; }

private:
    void Join() {
        if (device_.joinable()) device_.join();
    }

    PtyPair pty_;
#ifndef _WIN32
    ComAlias alias_;
#endif
    int number_;
    std::thread device_;
    std::string received_;
};

}  // namespace testsupport
