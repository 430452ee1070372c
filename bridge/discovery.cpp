/*
 * Builds Home Assistant MQTT discovery messages as topic and JSON payload pairs, and the state and
 * command topic names they point to. Builder gives each entity of one controller the shared
 * members: name, a unique_id of node_ and object, the device block, and an availability list
 * checked with mode "all". It collects messages under
 * <discoveryPrefix>/<component>/brenvolt_<serial>/<object>/config. DiscoveryMessages defines the
 * controller's entities on the state, settings, diagnostics, error and firmware topics.
 * BridgeDiscoveryMessages does the same for the bridge, keyed by its clientId.
 */
#include "bridge/discovery.h"

#include "transport/link_thread.h"
#include "device/json_writer.h"

namespace bridge {

namespace {

using device::JsonArray;
using device::JsonObject;

class Builder {
public:
    // node_ serves as the device identifier, the prefix of every unique_id, and the node segment
    // of every discovery topic. Without a configured name, the device is named "Brenvolt
    // <serial>".
    Builder(const BrokerConfig& broker, const DiscoveryDevice& device) : broker_(broker), device_(device) {
        const std::string serial = std::to_string(device.serial);
        node_ = "brenvolt_" + serial;
        deviceJson_ = JsonObject()
                          .Array("identifiers", JsonArray().Push(node_))
                          .Text("name", device.name.empty() ? "Brenvolt " + serial : device.name)
                          .Text("manufacturer", "Brenvolt")
                          .Text("model", "Brenvolt")
                          .Text("serial_number", serial)
                          .Text("sw_version", device.version);
        // Available while the controller answers and the bridge runs: its
        // own topic goes "offline" through the will when it dies.
        const auto on = [](const std::string& topic) {
            return JsonObject().Text("topic", topic).Text("payload_available", "online").Text("payload_not_available",
                                                                                              "offline");
        };
        bridgeAvailability_ = on(BridgeAvailabilityTopic(broker));
        // With availability_mode "all", an entity is available only while both the controller's
        // topic and the bridge's topic read "online".
        availability_.Push(on(Topic("availability"))).Push(bridgeAvailability_);
    }

    std::string Topic(std::string_view what) const { return ControllerTopic(broker_, device_.serial, what); }

    // The members every entity has, then `own`; `moreAvailability`: one more
    // condition of the entity's own.
    void Add(const char* component, const std::string& object, const std::string& name, const JsonObject& own,
             const JsonObject* moreAvailability = nullptr) {
        // A copy, so the extra condition applies to this entity only.
        JsonArray availability = availability_;
        if (moreAvailability) availability.Push(*moreAvailability);
        AddWith(component, object, name, own, availability);
    }

    // An entity that stays available while its controller does not answer
    // (what says when it last did): the bridge's own availability only.
    void AddDiagnostic(const char* component, const std::string& object, const std::string& name,
                       const JsonObject& own) {
        // An entity added here stays available while the controller is silent, as long as the
        // bridge is up.
        AddWith(component, object, name, own, JsonArray().Push(bridgeAvailability_));
    }

private:
    void AddWith(const char* component, const std::string& object, const std::string& name, const JsonObject& own,
                 const JsonArray& availability) {
        const JsonObject payload = JsonObject()
                                       .Text("name", name)
                                       .Text("unique_id", node_ + "_" + object)
                                       .Object("device", deviceJson_)
                                       .Array("availability", availability)
                                       .Text("availability_mode", "all")
                                       .Members(own);
        // For a discovery prefix P and serial 1234, object last_seen as a sensor goes to
        // "P/sensor/brenvolt_1234/last_seen/config".
        messages_.push_back({broker_.discoveryPrefix + "/" + component + "/" + node_ + "/" + object + "/config",
                             payload.Str()});
    }

public:
    std::vector<Message> Take() { return std::move(messages_); }

private:
    // broker_ and device_ are held by reference, so a Builder must not outlive the arguments it
    // was made from; DiscoveryMessages keeps its Builder local.
    const BrokerConfig& broker_;
    const DiscoveryDevice& device_;
    std::string node_;
    JsonObject deviceJson_;
    JsonArray availability_;
    JsonObject bridgeAvailability_;
    std::vector<Message> messages_;
};

}  // namespace

// With a base topic of "brenvolt", serial 1234 and "state", the result is "brenvolt/1234/state".
std::string ControllerTopic(const BrokerConfig& broker, std::uint32_t serial, std::string_view what) {
    return broker.baseTopic + "/" + std::to_string(serial) + "/" + std::string(what);
}

// The clientId in the path keeps the topics of several bridges on one broker apart.
std::string BridgeTopic(const BrokerConfig& broker, std::string_view what) {
    return broker.baseTopic + "/bridge/" + broker.clientId + "/" + std::string(what);
}

std::string BridgeAvailabilityTopic(const BrokerConfig& broker) { return BridgeTopic(broker, "availability"); }

// These six names are the enum options the line sensors in BridgeDiscoveryMessages declare; a name
// outside that list would not be a valid state for those sensors.
const char* LineStatusName(transport::LinkStatus status) {
    switch (status) {
        case transport::LinkStatus::kConnected: return "open";
        case transport::LinkStatus::kPortOpen: return "no-answer";
        case transport::LinkStatus::kOpenError: return "open-error";
        case transport::LinkStatus::kOpening: return "opening";
        case transport::LinkStatus::kNotUsed: return "not-used";
        default: return "unknown";
    }
}

std::vector<Message> BridgeDiscoveryMessages(const BrokerConfig& broker, const std::string& host,
                                             const std::string& version, std::size_t lines) {
    // Keyed by clientId, not by host, so the unique_ids match the BridgeTopic paths.
    const std::string node = "brenvolt_bridge_" + broker.clientId;
    const JsonObject device = JsonObject()
                                  .Array("identifiers", JsonArray().Push(node))
                                  .Text("name", "Brenvolt bridge on " + host)
                                  .Text("manufacturer", "Brenvolt")
                                  .Text("model", "brenvolt-bridge")
                                  .Text("sw_version", version);
    const std::string availability = BridgeAvailabilityTopic(broker);
    const std::string info = BridgeTopic(broker, "info");
    std::vector<Message> messages;
    // available chooses whether the entity follows the bridge's availability topic; own's members
    // are appended after the shared ones.
    const auto add = [&](const char* component, const std::string& object, const std::string& name, JsonObject own,
                         bool available) {
        JsonObject payload = JsonObject()
                                 .Text("name", name)
                                 .Text("unique_id", node + "_" + object)
                                 .Object("device", device);
        if (available) payload.Text("availability_topic", availability);
        payload.Members(own);
        messages.push_back({broker.discoveryPrefix + "/" + component + "/" + node + "/" + object + "/config",
                            payload.Str()});
    };
    // Shown also when the bridge is gone: that is what it tells.
    add("binary_sensor", "connectivity", "Связь",
        JsonObject()
            .Text("state_topic", availability)
            .Text("payload_on", "online")
            .Text("payload_off", "offline")
            .Text("device_class", "connectivity")
            .Text("entity_category", "diagnostic"),
        false);
    add("sensor", "version", "Версия",
        JsonObject().Text("state_topic", info).Text("value_template", "{{ value_json.version }}").Text(
            "entity_category", "diagnostic"),
        true);
    add("sensor", "started", "Запущен",
        JsonObject()
            .Text("state_topic", info)
            .Text("value_template", "{{ value_json.started }}")
            .Text("device_class", "timestamp")
            .Text("entity_category", "diagnostic"),
        true);
    add("button", "restart", "Перезапуск",
        JsonObject()
            .Text("command_topic", BridgeTopic(broker, "set/restart"))
            .Text("payload_press", "PRESS")
            .Text("device_class", "restart")
            .Text("entity_category", "config"),
        true);
    JsonArray options;
    for (const char* o : {"open", "no-answer", "open-error", "opening", "not-used", "unknown"}) options.Push(o);
    // Sensor i+1 reads element i of the lines array in the bridge's info JSON, both for its state
    // and for its attributes.
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string at = "value_json.lines[" + std::to_string(i) + "]";
        add("sensor", "line" + std::to_string(i + 1), "Линия " + std::to_string(i + 1),
            JsonObject()
                .Text("state_topic", info)
                .Text("value_template", "{{ " + at + ".status }}")
                .Text("device_class", "enum")
                .Array("options", options)
                .Text("json_attributes_topic", info)
                .Text("json_attributes_template",
                      "{{ {'section': " + at + ".section, 'port': " + at + ".port, 'text': " + at + ".text} | tojson }}")
                .Text("entity_category", "diagnostic"),
            true);
    }
    return messages;
}

std::vector<Message> DiscoveryMessages(const BrokerConfig& broker, const DiscoveryDevice& device) {
    Builder b(broker, device);
    const std::string state = b.Topic("state");
    const std::string settings = b.Topic("settings");
    const auto onState = [&](const std::string& value) {
        return JsonObject().Text("state_topic", state).Text("value_template", "{{ " + value + " }}");
    };
    const auto onSettings = [&](const std::string& value) {
        return JsonObject().Text("state_topic", settings).Text("value_template", "{{ " + value + " }}");
    };

    for (int n = 1; n <= 4; ++n) {
        const std::string i = std::to_string(n - 1);
        const std::string problem = "value_json.sensor_problems[" + i + "]";
        // A sensor that cannot sense is unavailable, never dry; its problem
        // entity says why.
        const JsonObject senses = JsonObject()
                                      .Text("topic", state)
                                      .Text("value_template", "{{ 'online' if " + problem + " == '' else 'offline' }}")
                                      .Text("payload_available", "online")
                                      .Text("payload_not_available", "offline");
        b.Add("binary_sensor", "sensor" + std::to_string(n), "Датчик " + std::to_string(n),
              onState("'ON' if value_json.sensors[" + i + "].code == 2 else 'OFF'").Text("device_class", "moisture"),
              &senses);
        b.Add("binary_sensor", "sensor" + std::to_string(n) + "_problem",
              "Датчик " + std::to_string(n) + ": неисправность",
              onState("'ON' if " + problem + " != '' else 'OFF'")
                  .Text("device_class", "problem")
                  .Text("entity_category", "diagnostic")
                  .Text("json_attributes_topic", state)
                  .Text("json_attributes_template", "{{ {'reason': " + problem + "} | tojson }}"));
    }
    b.Add("binary_sensor", "relay", "Реле \"Авария\"",
          onState("'ON' if value_json.relay == 'on' else 'OFF'").Text("device_class", "problem"));

    for (int n = 1; n <= 2; ++n) {
        b.Add("valve", "valve" + std::to_string(n), "Клапан " + std::to_string(n),
              // Anything but the four states is Home Assistant's "None":
              // the state becomes unknown instead of keeping the last one.
              onState("value_json.valve_positions[" + std::to_string(n - 1) +
                      "] if value_json.valve_positions[" + std::to_string(n - 1) +
                      "] in ['open', 'closed', 'opening', 'closing'] else 'None'")
                  .Text("command_topic", b.Topic("set/valves"))
                  .Text("payload_open", "open")
                  .Text("payload_close", "close")
                  .Text("state_open", "open")
                  .Text("state_opening", "opening")
                  .Text("state_closed", "closed")
                  .Text("state_closing", "closing")
                  .Flag("reports_position", false)
                  .Text("device_class", "water"));
    }

    struct Button {
        const char* object;
        const char* name;
        const char* what;
    };
    // PlanCommand ignores the payload of these four commands, so "PRESS" works as well as any
    // other.
    for (const Button& button : {Button{"stop_alarm", "Остановить аварию", "set/stop_alarm"},
                                 Button{"clean_start", "Начать уборку", "set/clean_start"},
                                 Button{"clean_stop", "Завершить уборку", "set/clean_stop"},
                                 Button{"beep", "Проверка звука", "set/beep"}})
        b.Add("button", button.object, button.name,
              JsonObject().Text("command_topic", b.Topic(button.what)).Text("payload_press", "PRESS"));

    // The two options are the only payloads PlanCommand accepts for valve_mode.
    b.Add("select", "valve_mode", "Управление двумя клапанами",
          onSettings("value_json.valves")
              .Text("command_topic", b.Topic("set/valve_mode"))
              .Array("options", JsonArray().Push("together").Push("in-turn"))
              .Text("entity_category", "config"));

    struct Number {
        const char* object;
        const char* name;
        const char* field;
        const char* what;
        const char* unit;
    };
    // The range and step match PlanCommand's whole-number check of 0 to 65535. field is the name
    // used both in the settings JSON and in the command topic.
    for (const Number& number :
         {Number{"motor_time", "Длительность управления клапаном", "motor_time_ms", "set/motor_time_ms", "ms"},
          Number{"alarm_time", "Длительность звукового сигнала \"Авария\"", "alarm_time_min", "set/alarm_time_min", "min"},
          Number{"sensor_time", "Длительность задержки появления аварии", "sensor_time_ms", "set/sensor_time_ms", "ms"},
          Number{"clean_time", "Длительность режима \"Уборка\"", "clean_time_s", "set/clean_time_s", "s"}})
        b.Add("number", number.object, number.name,
              onSettings(std::string("value_json.") + number.field)
                  .Text("command_topic", b.Topic(number.what))
                  .Number("min", 0)
                  .Number("max", 65535)
                  .Number("step", 1)
                  .Text("mode", "box")
                  .Text("unit_of_measurement", number.unit)
                  .Text("entity_category", "config"));

    struct Sensor {
        const char* object;
        const char* name;
        const char* value;
        const char* unit;  // nullptr: a text
    };
    for (const Sensor& sensor : {Sensor{"alarm_duration", "Длительность аварии", "value_json.alarm_s", "s"},
                                 Sensor{"cleaning_left", "Режим \"Уборка\"", "value_json.cleaning_s", "s"},
                                 Sensor{"firmware", "Версия ПО", "value_json.version", nullptr},
                                 Sensor{"open1_time", "Время открытия клапана 1", "value_json.valve1.open_ms", "ms"},
                                 Sensor{"close1_time", "Время закрытия клапана 1", "value_json.valve1.close_ms", "ms"},
                                 Sensor{"open2_time", "Время открытия клапана 2", "value_json.valve2.open_ms", "ms"},
                                 Sensor{"close2_time", "Время закрытия клапана 2", "value_json.valve2.close_ms", "ms"}}) {
        JsonObject own = onState(sensor.value);
        // Durations are measurements: Home Assistant keeps their statistics.
        if (sensor.unit)
            own.Text("device_class", "duration").Text("unit_of_measurement", sensor.unit).Text("state_class", "measurement");
        // The firmware version and the four valve time sensors are diagnostic; alarm_duration and
        // cleaning_left stay among the main entities.
        if (sensor.unit == nullptr || std::string_view(sensor.object).ends_with("_time"))
            own.Text("entity_category", "diagnostic");
        b.Add("sensor", sensor.object, sensor.name, own);
    }
    const std::string diagnostics = b.Topic("diagnostics");
    // An empty last_seen becomes 'None', so the timestamp reads unknown instead of failing to
    // parse.
    b.AddDiagnostic("sensor", "last_seen", "Последний ответ",
                    JsonObject()
                        .Text("state_topic", diagnostics)
                        .Text("value_template", "{{ value_json.last_seen if value_json.last_seen else 'None' }}")
                        .Text("device_class", "timestamp")
                        .Text("entity_category", "diagnostic"));
    // total_increasing lets Home Assistant treat a drop, such as a reset counter, as a new cycle.
    for (const auto& [object, name] : {std::pair{"replies_missed", "Пропущенные ответы"}, {"crc_errors", "Ошибки CRC"}})
        b.AddDiagnostic("sensor", object, name,
                        JsonObject()
                            .Text("state_topic", diagnostics)
                            .Text("value_template", std::string("{{ value_json.") + object + " }}")
                            .Text("state_class", "total_increasing")
                            .Text("entity_category", "diagnostic"));
    // Why the last command was not carried out, so that a refusal is seen
    // where the command was given.
    const std::string error = b.Topic("error");
    // The slice keeps the state within the 255 characters Home Assistant allows for a state; code
    // and time travel as attributes.
    b.Add("sensor", "last_error", "Последняя ошибка",
          JsonObject()
              .Text("state_topic", error)
              .Text("value_template", "{{ value_json.text[:255] }}")
              .Text("json_attributes_topic", error)
              .Text("json_attributes_template", "{{ {'code': value_json.code, 'time': value_json.time} | tojson }}")
              .Text("entity_category", "diagnostic"));
    // These two entities exist only with firmwareUpdate set; FirmwareDiscoveryTopics names their
    // config topics.
    if (device.firmwareUpdate) {
        // Available while the bridge is: a controller in its boot loader
        // answers no poll, and the write's progress must stay in view.
        const std::string firmware = b.Topic("firmware");
        b.AddDiagnostic("update", "firmware_update", "Обновление ПО",
                        JsonObject()
                            .Text("state_topic", firmware)
                            .Text("command_topic", b.Topic("set/firmware"))
                            .Text("payload_install", "install")
                            .Text("device_class", "firmware")
                            .Text("entity_category", "config"));
        // The other controllers of a line wait while one is in its boot loader.
        b.AddDiagnostic("sensor", "line_busy", "Линия",
                        JsonObject()
                            .Text("state_topic", diagnostics)
                            .Text("value_template", "{{ value_json.line_busy if value_json.line_busy else 'free' }}")
                            .Text("entity_category", "diagnostic"));
    }
    return b.Take();
}

// For prefix P and serial 1234 this gives "P/update/brenvolt_1234/firmware_update/config" and
// "P/sensor/brenvolt_1234/line_busy/config", the same paths the Builder uses for these objects.
std::vector<std::string> FirmwareDiscoveryTopics(const BrokerConfig& broker, std::uint32_t serial) {
    const std::string node = "/brenvolt_" + std::to_string(serial) + "/";
    return {broker.discoveryPrefix + "/update" + node + "firmware_update/config",
            broker.discoveryPrefix + "/sensor" + node + "line_busy/config"};
}

}  // namespace bridge
