// Serial-port endpoint of the stand-in controller.
#include "sim/com_endpoint.h"

#include <algorithm>

#include "platform/com_names.h"
#include "platform/error_text.h"
#include "platform/tick.h"

namespace sim {

namespace {

// A client that does not read its replies must not stall the controller.
constexpr std::uint32_t kSendLimitMs = 1000;
// The port is watched in slices this long, so a Wake is seen in time.
constexpr int kWakeSliceMs = 10;

}  // namespace

bool ComEndpoint::Fail(const std::string& what) {
    lastError_ = what + ": " + platform::SystemErrorText(port_.error());
    return false;
}

bool ComEndpoint::Open() {
    const std::string device = platform::ComDevicePath(number_);
    if (device.empty()) {
        lastError_ = "COM" + std::to_string(number_) + " names no serial port";
        return false;
    }
    if (!port_.Open(device)) return Fail("cannot open COM" + std::to_string(number_) + " (" + device + ")");
    if (!port_.Configure({})) {
        Fail("cannot set up COM" + std::to_string(number_));
        port_.Close();
        return false;
    }
    // Reads take what has come and return at once; writes give up in time.
    platform::SerialTimeouts t;
    t.readInterval = platform::SerialTimeouts::kNoWait;
    t.writeTotalConstant = kSendLimitMs;
    port_.SetTimeouts(t);
    port_.Purge(true, true);
    return true;
}

WaitResult ComEndpoint::Wait(int timeoutMs, std::vector<std::uint8_t>& in) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        if (woken_.exchange(false)) return {};
        int slice = kWakeSliceMs;
        if (timeoutMs >= 0) {
            const std::uint32_t spent = platform::TicksSince(start);
            if (spent >= static_cast<std::uint32_t>(timeoutMs)) return {};
            slice = std::min<int>(slice, timeoutMs - static_cast<int>(spent));
        }
        if (!port_.WaitInput(slice)) {
            Fail("COM" + std::to_string(number_) + " failed");
            return {false, true};
        }
        std::uint8_t chunk[512];
        std::size_t n = 0;
        if (!port_.Read(chunk, sizeof chunk, &n)) {
            Fail("COM" + std::to_string(number_) + " failed");
            return {false, true};
        }
        if (n > 0) {
            in.insert(in.end(), chunk, chunk + n);
            return {};
        }
    }
}

bool ComEndpoint::Send(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    return port_.Write(bytes.data(), bytes.size(), &done) && done == bytes.size();
}

}  // namespace sim
