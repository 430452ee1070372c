// A controller's state, settings and boot-loader record as JSON objects for
// scripts and MQTT: the texts the windows show, the raw numbers beside them.
#pragma once
#include "device/json_writer.h"
#include "device/state_model.h"
#include "protocol/device_record.h"

namespace tools {

// The state page: sensors and valves as code and text, durations, version,
// valve times and the input bits; `view` is the decoded `regs`.
JsonObject StateJson(monitor::StateBlock regs, const monitor::StateView& view);

// The settings with the serial number.
JsonObject SetupJson(monitor::SetupBlock regs);

// The updater's device information.
JsonObject DeviceInfoJson(const updater::DeviceRecord& info);

}  // namespace tools
