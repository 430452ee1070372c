// A change to one setting of the settings page, as a script or the bridge
// asks for it, and the page that results: the same fields the window hands
// to EncodeSetupWrites, so every way in writes the same registers.
#pragma once
#include <string>
#include <vector>

#include "device/state_model.h"

namespace device {

// The settings one change can name, one per field of the settings page.
enum class SettingKey { kAddress, kMotorTime, kAlarmTime, kSensorTime, kCleanTime, kValves };

struct SettingChange {
    SettingKey key;
    // Checked already: the number as the field takes it (the drive time in
    // seconds, ',' or '.'), "1".."247" for the address, "0"/"1" for the
    // item of the two-valve choice.
    std::string value;
    bool operator==(const SettingChange&) const = default;
};

// The settings page as the window shows `block`, with `changes` typed into it.
SetupFields FieldsWithChanges(SetupBlock block, const std::vector<SettingChange>& changes);

}  // namespace device
