// A controller's state, settings and boot-loader record as JSON objects for
// scripts and MQTT: the texts the windows show, the raw numbers beside them.
#pragma once
#include "device/json_writer.h"
#include "device/state_model.h"
#include "protocol/device_record.h"

namespace device {

// The state page: sensors and valves as code and text, durations, version,
// valve times and the input bits; `view` is the decoded `regs`.
JsonObject StateJson(device::StateBlock regs, const device::StateView& view);

// The settings with the serial number.
JsonObject SetupJson(device::SetupBlock regs);

// The updater's device information.
JsonObject DeviceInfoJson(const protocol::DeviceRecord& info);

}  // namespace device
