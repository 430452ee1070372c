// Home Assistant MQTT discovery for one controller: one device (name, serial
// number, firmware, model) and its entities, each a retained config message
// under PREFIX/<component>/brenvolt_<serial>/<object>/config. Pure functions.
//
// Entities: binary_sensor sensor1..4 (moisture; unavailable while the sensor
// cannot sense, see SensorProblem), sensor1_problem..sensor4_problem
// (problem, diagnostic, the reason as attribute "reason") and relay; valve valve1 and
// valve2 (both commanded together on set/valves: open, close); button
// stop_alarm, clean_start, clean_stop, beep; select valve_mode (together,
// in-turn); number motor_time (ms), alarm_time (min), sensor_time (ms),
// clean_time (s); sensor alarm_duration, cleaning_left, firmware,
// open1_time, close1_time, open2_time, close2_time, last_error (the text of
// BASE/<serial>/error, its code and time as attributes), last_seen,
// replies_missed and crc_errors (BASE/<serial>/diagnostics; available while the bridge is,
// whether the controller answers or not); with a firmware folder also update
// firmware_update (BASE/<serial>/firmware, install on BASE/<serial>/set/firmware)
// and sensor line_busy (diagnostics), both available while the bridge is.
// Commands arrive on BASE/<serial>/set/<what>, <what> named after the
// settings JSON's field for a number (motor_time_ms, alarm_time_min,
// sensor_time_ms, clean_time_s). Every other entity is available while both
// BASE/<serial>/availability and the bridge's own availability topic say
// "online".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_config.h"
#include "transport/link_thread.h"

namespace bridge {

struct DiscoveryDevice {
    std::uint32_t serial = 0;
    std::string name;     // empty: "Brenvolt <serial>"
    std::string version;  // firmware, "1.4"
    // The update entity (BASE/<serial>/firmware, install on
    // BASE/<serial>/set/firmware) and the line_busy sensor: when the bridge
    // has a firmware folder.
    bool firmwareUpdate = false;
};

struct Message {
    std::string topic;
    std::string payload;
};

// BASE/<serial>/<what>: "state", "settings", "availability", "error",
// "set/valves", ...
std::string ControllerTopic(const BrokerConfig& broker, std::uint32_t serial, std::string_view what);

// BASE/bridge/<clientId>/availability: the bridge's own, its last will.
std::string BridgeAvailabilityTopic(const BrokerConfig& broker);

// The discovery topics of the firmware entities (the update entity first),
// for their removal when the bridge offers no firmware.
std::vector<std::string> FirmwareDiscoveryTopics(const BrokerConfig& broker, std::uint32_t serial);

// Every discovery config of the controller, in a fixed order.
std::vector<Message> DiscoveryMessages(const BrokerConfig& broker, const DiscoveryDevice& device);

// BASE/bridge/<clientId>/<what>: "availability", "state", "info",
// "controllers", "set/restart".
std::string BridgeTopic(const BrokerConfig& broker, std::string_view what);

// The bridge itself as a device ("Brenvolt bridge on <host>"): binary_sensor
// connectivity (its availability topic, shown also when it is gone),
// sensor version and started (timestamp) from BASE/bridge/<clientId>/info,
// one sensor per line (line1, line2, ...: open, no-answer, open-error,
// opening, not-used; the status text as attribute), and button restart
// (BASE/bridge/<clientId>/set/restart).
std::vector<Message> BridgeDiscoveryMessages(const BrokerConfig& broker, const std::string& host,
                                             const std::string& version, std::size_t lines);

// The status of a line as the info topic and the line sensors name it.
const char* LineStatusName(transport::LinkStatus status);

}  // namespace bridge
