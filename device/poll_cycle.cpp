// The order of a line's poll cycle and each controller's lost rule.
#include "device/poll_cycle.h"

#include <algorithm>

namespace device {

// A repeated address is dropped and keeps its first position, so order_ and units_ stay parallel
// with one counter per address.
PollCycle::PollCycle(std::vector<std::uint8_t> addresses, int lostAfter, std::uint32_t probe) : probeMs_(probe) {
    for (const std::uint8_t a : addresses) {
        if (Find(a)) continue;
        order_.push_back(a);
        units_.push_back(Unit{a, LostCounter(lostAfter)});
    }
}

// Linear search; an unknown address gives nullptr, which every caller turns into kNone or false.
PollCycle::Unit* PollCycle::Find(std::uint8_t address) {
    for (Unit& u : units_)
        if (u.address == address) return &u;
    return nullptr;
}

const PollCycle::Unit* PollCycle::Find(std::uint8_t address) const {
    for (const Unit& u : units_)
        if (u.address == address) return &u;
    return nullptr;
}

std::vector<std::uint8_t> PollCycle::Due(std::uint32_t now) {
    std::vector<std::uint8_t> due;
    for (Unit& u : units_) {
        // Unsigned difference: right across the wrap of the tick counter.
        if (u.lost.Lost() && u.address != alwaysRead_ && u.tried && now - u.lastTry < probeMs_) continue;
        u.tried = true;
        u.lastTry = now;
        due.push_back(u.address);
    }
    return due;
}

PollCycle::Change PollCycle::Answered(std::uint8_t address) {
    Unit* u = Find(address);
    if (!u) return Change::kNone;
    u->lost.Answered();
    // online is kept apart from the counter, so kBack comes once per return, including the first
    // answer after construction or Reset.
    if (u->online) return Change::kNone;
    u->online = true;
    return Change::kBack;
}

PollCycle::Change PollCycle::Failed(std::uint8_t address) {
    Unit* u = Find(address);
    // LostCounter::Failed is true only on the failure that reaches the limit, so later failures of
    // a lost unit give kNone.
    if (!u || !u->lost.Failed()) return Change::kNone;
    u->online = false;
    return Change::kLost;
}

bool PollCycle::Online(std::uint8_t address) const {
    const Unit* u = Find(address);
    return u && u->online;
}

bool PollCycle::Lost(std::uint8_t address) const {
    const Unit* u = Find(address);
    return u && u->lost.Lost();
}

void PollCycle::Reset() {
    for (const std::uint8_t a : order_) Reset(a);
}

void PollCycle::Reset(std::uint8_t address) {
    Unit* u = Find(address);
    if (!u) return;
    u->lost.Reset();
    u->online = false;
    // With the counter and tried cleared, the address is due at the next Due call.
    u->tried = false;
}

}  // namespace device
