// One poll cycle over the controllers of a line: which addresses are read in
// this cycle and in what order, and when one is taken as lost or back (the
// rule of device/lost_counter.h, for each address on its own).
#pragma once
#include <cstdint>
#include <vector>

#include "device/lost_counter.h"

namespace device {

class PollCycle {
public:
    // Every controller is read every 500 ms; the cycle stretches when their
    // reads do not fit.
    static constexpr std::uint32_t kCycleMs = 500;
    // How often a lost controller is asked whether it is back: a silent one
    // costs its time-outs only now and then, so the others keep their cycle.
    static constexpr std::uint32_t kProbeMs = 5000;

    enum class Change { kNone, kBack, kLost };

    explicit PollCycle(std::vector<std::uint8_t> addresses, int lostAfter = kLostAfterFailures,
                       std::uint32_t probeMs = kProbeMs);

    // The addresses to read in the cycle starting at tick `now`, in the
    // line's order: each that answers, and a lost one when its probe is due
    // (or always, for the one the window shows: the user waits for it).
    std::vector<std::uint8_t> Due(std::uint32_t now);

    // The outcome of an address's read. kBack on the first answer and on one
    // after a loss; kLost exactly once, on the failure that takes it as lost.
    Change Answered(std::uint8_t address);
    Change Failed(std::uint8_t address);

    bool Online(std::uint8_t address) const;
    bool Lost(std::uint8_t address) const;
    // The address read every cycle even while lost; 0 for none.
    void SetAlwaysRead(std::uint8_t address) { alwaysRead_ = address; }
    // A new start (the link opened again): nothing counted, nobody online,
    // everyone read in the next cycle.
    void Reset();
    // The same for one address: its controller started anew on its own (a
    // firmware update restarted it), so what was counted of it is void.
    void Reset(std::uint8_t address);
    const std::vector<std::uint8_t>& Addresses() const { return order_; }

private:
    struct Unit {
        std::uint8_t address;
        LostCounter lost;
        bool online = false;
        bool tried = false;
        std::uint32_t lastTry = 0;
    };
    Unit* Find(std::uint8_t address);
    const Unit* Find(std::uint8_t address) const;

    std::vector<std::uint8_t> order_;
    std::vector<Unit> units_;
    std::uint32_t probeMs_;
    std::uint8_t alwaysRead_ = 0;
};

}  // namespace device
