// Which fields of the settings page hold a change of the user's that has not
// reached the controller. Such a field keeps the user's text when the window
// re-reads the settings (after a reconnect, say) or loses the controller,
// until it is written or the user discards it.
#pragma once
#include <bitset>

#include "device/state_model.h"

namespace monitor {

enum class SetupField { ModbusAdr, MotorTime, AlarmTime, SensorTime, CleanTime, ValveMode };
inline constexpr std::size_t kSetupFieldCount = 6;
using SetupFieldSet = std::bitset<kSetupFieldCount>;

inline bool Has(const SetupFieldSet& set, SetupField f) { return set.test(static_cast<std::size_t>(f)); }

// The fields whose content differs from what the window last put there.
SetupFieldSet EditedFields(const device::SetupFields& shown, const device::SetupFields& entered);

// Of the `edited` fields, those whose value the controller does not hold in
// `block` (a text that is no value at all among them): these keep the user's
// text when `block` is shown. An edit the controller already holds, written
// or typed as it stands, gives way to the controller's own form of it.
SetupFieldSet UnwrittenEdits(device::SetupBlock block, const device::SetupFields& entered, const SetupFieldSet& edited);

// Copies the fields in `which` from `from` into `into`.
void TakeFields(device::SetupFields& into, const device::SetupFields& from, const SetupFieldSet& which);

}  // namespace monitor
