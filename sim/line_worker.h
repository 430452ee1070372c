// The stand-in controller's line worker: the thread that reads requests from
// the endpoint, has the controllers answer them and sends the replies in time.
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "platform/thread.h"
#include "sim/boot_loader.h"
#include "sim/endpoint.h"
#include "sim/faults.h"
#include "sim/modbus_slave.h"
#include "sim/request_framer.h"
#include "sim/simulator.h"

namespace sim {

// Owns everything on the line side (framer, fault counters, replies waiting
// for their time); shares only the controller, under the simulator's lock.
class Simulator::LineWorker final : public platform::Thread {
public:
    explicit LineWorker(Simulator& sim)
        : platform::Thread(platform::kNoSync),
          sim_(sim),
          endpoint_(*sim.endpoint_),
          faults_(sim.config_.faults) {
        for (Unit& unit : sim.units_) {
            slaves_.emplace_back(*unit.controller);
            bootLoaders_.emplace_back(*unit.controller, *unit.flash);
        }
    }
    ~LineWorker() override { TerminateAndWait(); }

    void Stop() {
        Terminate();
        endpoint_.Wake();
        WaitFor();
    }

protected:
    void Execute() override;

private:
    struct Reply {
        std::uint32_t due;
        std::vector<std::uint8_t> bytes;  // empty: nothing to send, only the drop
        bool dropAfter;
    };

    int Timeout(std::uint32_t now) const;
    void TakeBytes(const std::vector<std::uint8_t>& in, std::uint32_t now);
    void HandleRequest(const std::vector<std::uint8_t>& request, FrameKind kind, std::uint32_t now);
    void SendDue();
    void SendPaced(std::span<const std::uint8_t> bytes);
    void DropSession();
    void EndSession();

    Simulator& sim_;
    Endpoint& endpoint_;
    std::vector<ModbusSlave> slaves_;       // one a controller, in the units' order
    std::vector<BootLoader> bootLoaders_;
    RequestFramer framer_;
    Faults faults_;  // this run's copy: its counters belong to the line
    std::deque<Reply> replies_;
    bool deaf_ = false;  // the session was dropped; input is ignored until it ends
};

}  // namespace sim
