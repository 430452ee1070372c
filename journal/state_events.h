// The events between two consecutive state reads of a controller: a pure
// function over the state block (the input registers), so the monitor window,
// brenvoltctl and the bridge derive the same journal from the same reads.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "journal/journal_event.h"
#include "protocol/register_map.h"

namespace journal {

using StateBlock = std::span<const std::uint16_t, protocol::kStateRegCount>;

// An event without its time and controller: what the recorder stores.
struct DerivedEvent {
    std::string kind;
    std::string text;
    std::string detail;
    bool operator==(const DerivedEvent&) const = default;
};

// A flood: the sensor code "Срабатывание (затопление)".
bool IsFlood(std::uint16_t sensorCode);

// The events from `previous` to `current`, in this order: per sensor 1..4 the
// end of a flood or fault before the begin of the other, the alarm relay,
// then per valve 1, 2 its arrival (open or closed, with the travel time of
// that direction when the controller timed one) and a new overload. Without
// a previous read (the first read of a controller), the conditions that hold
// are reported as begun: floods, faults, the relay on; valves and overloads
// only on a change. Seconds are written with `decimalSep`, as the state page
// writes them.
std::vector<DerivedEvent> EventsBetween(const StateBlock* previous, StateBlock current, char decimalSep);

}  // namespace journal
