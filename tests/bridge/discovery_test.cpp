// What the bridge publishes for one controller: the state and settings
// payloads from real register blocks (the stand-in controller's), and the
// Home Assistant discovery configs, each parsed as JSON.
#include "bridge/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bridge/payloads.h"
#include "sim/controller.h"
#include "support/json_value.h"

namespace {

using testsupport::JsonReader;
using testsupport::JsonValue;
using namespace protocol;

// Parses text into a JsonValue. A parse failure is recorded as a non-fatal test failure showing
// the error and the input. The test then goes on with v as the reader left it.
JsonValue Json(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(text, v, error)) << error << " in: " << text;
    return v;
}

// Builds a simulated controller with address 5, a known serial and a flooded third sensor. It
// starts the valves closing and checks what the state and settings payloads carry.
TEST(BridgePayloadTest, StateAndSettingsCarryTheDecodedBlocks) {
    std::uint32_t now = 0;
    sim::ControllerSettings settings;
    settings.modbusAdr = 5;
    settings.serialNumber = 21050043;
    // The clock lambda captures now by reference, so advancing now moves the controller's time.
    sim::Controller controller([&] { return now; }, settings);
    // Sensor 3 appears at index 2 of the payload's zero-based sensors array.
    controller.SetSensor(3, kSensorFlood);
    const std::uint16_t close = 1;
    ASSERT_EQ(controller.WriteSetup(ValveCmd, std::span(&close, 1)), sim::WriteStatus::kOk);
    now += 100;  // the valves are on their way
    const auto state = controller.StateRegs();
    const auto setup = controller.SetupRegs();

    // The valve motions are passed in rather than read from registers: the first valve is closing
    // and the second unknown. They come out as valve_positions text.
    const JsonValue s = Json(bridge::StatePayload(
        state, setup, {device::ValveMotion::kClosing, device::ValveMotion::kUnknown}, "2026-12-13T09:00:00"));
    EXPECT_EQ(s["address"].Int(), 5);
    EXPECT_EQ(s["serial"].Int(), 21050043);
    EXPECT_EQ(s["time"].text, "2026-12-13T09:00:00");
    EXPECT_EQ(s["sensors"][2]["code"].Int(), kSensorFlood);
    EXPECT_EQ(s["sensors"][2]["text"].text, device::SensorText(kSensorFlood));
    EXPECT_EQ(s["version"].text, "1.4");
    EXPECT_EQ(s["checksum"].text, "5AC3");
    EXPECT_EQ(s["relay"].text, "off");
    EXPECT_EQ(s["valve_positions"][0].text, "closing");
    EXPECT_EQ(s["valve_positions"][1].text, "unknown");
    // One problem entry per sensor. A flooded sensor is a reading, not a fault, so its problem
    // text is empty.
    ASSERT_EQ(s["sensor_problems"].items.size(), 4u);
    EXPECT_EQ(s["sensor_problems"][2].text, "");
    EXPECT_TRUE(s.Has("valve1") && s["valve1"].Has("overload_ms"));

    // Only the address and serial were set, so the motor time and valve mode come from the
    // simulated controller's default settings.
    const JsonValue settingsJson = Json(bridge::SettingsPayload(setup));
    EXPECT_EQ(settingsJson["serial"].Int(), 21050043);
    EXPECT_EQ(settingsJson["motor_time_ms"].Int(), 15000);
    EXPECT_EQ(settingsJson["valves"].text, "together");
}

TEST(BridgePayloadTest, AnErrorIsJsonWithItsCode) {
    // The text holds quotes, so the payload must escape them for it to parse back unchanged.
    const JsonValue e = Json(bridge::ErrorPayload("2026-12-13T09:00:00.250+03:00", "refused", "Значение \"Клапаны\""));
    EXPECT_EQ(e["time"].text, "2026-12-13T09:00:00.250+03:00");
    EXPECT_EQ(e["code"].text, "refused");
    EXPECT_EQ(e["text"].text, "Значение \"Клапаны\"");
}

TEST(BridgePayloadTest, DiagnosticsSayWhenTheControllerLastAnswered) {
    // An empty last-seen text becomes JSON null; a given time is passed through as text. The third
    // argument is not checked here.
    const JsonValue never = Json(bridge::DiagnosticsPayload("", 3, 1));
    EXPECT_EQ(never["last_seen"].type, JsonValue::Type::kNull);
    EXPECT_EQ(never["replies_missed"].Int(), 3);
    EXPECT_EQ(Json(bridge::DiagnosticsPayload("2026-12-13T09:00:00.250+03:00", 0, 0))["last_seen"].text,
              "2026-12-13T09:00:00.250+03:00");
}

// Formats one instant at 250 ms in three POSIX TZ zones, where the sign is inverted. MSK-3 means
// UTC+3, giving 12:00 +03:00. NST+3:30 means UTC-3:30, giving 09:00 - 3:30 = 05:30 -03:30.
TEST(BridgePayloadTest, TheTimeCarriesItsZone) {
    // 2026-12-13 09:00:00.250 UTC, in three zones.
    const std::time_t t = 1797152400;
    struct Case {
        const char* tz;
        const char* text;
    };
    // TZ is saved and restored afterwards, or unset again if it was unset, so later tests in the
    // process see the original zone.
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    for (const Case& c : {Case{"UTC0", "2026-12-13T09:00:00.250+00:00"}, Case{"MSK-3", "2026-12-13T12:00:00.250+03:00"},
                          Case{"NST+3:30", "2026-12-13T05:30:00.250-03:30"}}) {
        setenv("TZ", c.tz, 1);
        // tzset makes the C library reread TZ; without it the new zone may not apply.
        tzset();
        EXPECT_EQ(bridge::IsoTimeText(t, 250), c.text) << c.tz;
    }
    if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(BridgePayloadTest, ASensorThatCannotSenseHasAProblemNamed) {
    struct Case {
        std::uint16_t code;
        const char* problem;
    };
    // Normal and flood report no problem, while short and disconnected are named. Any other code,
    // up to 0xFFFF, is named with its decimal value.
    for (const Case& c : {Case{kSensorNormal, ""}, Case{kSensorFlood, ""}, Case{kSensorShort, "Замыкание"},
                          Case{kSensorDisconnected, "Не подключён"}, Case{4, "Неизвестный код датчика 4"},
                          Case{0xFFFF, "Неизвестный код датчика 65535"}})
        EXPECT_EQ(bridge::SensorProblem(c.code), c.problem) << c.code;
}

// Discovery for one controller, with serial 21050043, a name and a version, under base topic
// site/7 and client id gw-3. Each config must have a distinct unique_id, the same device block,
// availability mode all and a non-empty name. The specific keys are then checked by topic.
TEST(BridgeDiscoveryTest, EveryEntityOfTheControllerIsConfiguredUnderItsDevice) {
    bridge::BrokerConfig broker;
    broker.baseTopic = "site/7";
    broker.clientId = "gw-3";
    const auto messages = bridge::DiscoveryMessages(broker, {21050043, "Кухня", "1.4"});

    std::map<std::string, JsonValue> byTopic;
    std::set<std::string> uniqueIds;
    for (const bridge::Message& m : messages) {
        const JsonValue config = Json(m.payload);
        EXPECT_TRUE(uniqueIds.insert(config["unique_id"].text).second) << "unique id repeats: " << m.topic;
        const JsonValue& device = config["device"];
        EXPECT_EQ(device["identifiers"][0].text, "brenvolt_21050043") << m.topic;
        EXPECT_EQ(device["name"].text, "Кухня");
        EXPECT_EQ(device["serial_number"].text, "21050043");
        EXPECT_EQ(device["sw_version"].text, "1.4");
        EXPECT_FALSE(device["model"].text.empty());
        // Available only while both the controller and the bridge are.
        EXPECT_EQ(config["availability_mode"].text, "all") << m.topic;
        // A moisture sensor also needs a sensor that can sense; what tells
        // when the controller last answered stays while it does not.
        const bool moisture = config["device_class"].text == "moisture";
        // The diagnostics entity must stay available while the controller is silent. It therefore
        // has only the bridge's availability, at index 0. Every other entity lists the
        // controller's availability at index 0 and the bridge's at 1.
        const bool whileSilent = config["state_topic"].text == "site/7/21050043/diagnostics";
        const JsonValue& bridgeUp = config["availability"][whileSilent ? 0 : 1];
        EXPECT_EQ(bridgeUp["topic"].text, "site/7/bridge/gw-3/availability") << m.topic;
        EXPECT_EQ(bridgeUp["payload_not_available"].text, "offline") << m.topic;
        // Counts: moisture sensors 3 (controller, bridge and the state topic), diagnostics 1, all
        // others 2.
        ASSERT_EQ(config["availability"].items.size(), moisture ? 3u : whileSilent ? 1u : 2u) << m.topic;
        if (moisture) {
            EXPECT_EQ(config["availability"][2]["topic"].text, "site/7/21050043/state") << m.topic;
        }
        if (!whileSilent) {
            EXPECT_EQ(config["availability"][0]["topic"].text, "site/7/21050043/availability") << m.topic;
        }
        EXPECT_FALSE(config["name"].text.empty()) << m.topic;
        byTopic[m.topic] = config;
    }
    // The map keeps one entry per topic, so equal sizes mean no topic was published twice.
    EXPECT_EQ(byTopic.size(), messages.size()) << "topics repeat";

    // The objects and what each must say, by topic.
    struct Expect {
        const char* topic;  // after homeassistant/
        const char* key;
        const char* value;
    };
    const Expect expects[] = {
        {"binary_sensor/brenvolt_21050043/sensor1/config", "device_class", "moisture"},
        {"binary_sensor/brenvolt_21050043/sensor4/config", "value_template",
         "{{ 'ON' if value_json.sensors[3].code == 2 else 'OFF' }}"},
        {"binary_sensor/brenvolt_21050043/relay/config", "state_topic", "site/7/21050043/state"},
        {"binary_sensor/brenvolt_21050043/sensor2/config", "device_class", "moisture"},
        {"binary_sensor/brenvolt_21050043/sensor2_problem/config", "device_class", "problem"},
        {"binary_sensor/brenvolt_21050043/sensor2_problem/config", "entity_category", "diagnostic"},
        {"binary_sensor/brenvolt_21050043/sensor2_problem/config", "json_attributes_topic", "site/7/21050043/state"},
        {"valve/brenvolt_21050043/valve1/config", "command_topic", "site/7/21050043/set/valves"},
        {"valve/brenvolt_21050043/valve2/config", "value_template",
         "{{ value_json.valve_positions[1] if value_json.valve_positions[1] in ['open', 'closed', 'opening', "
         "'closing'] else 'None' }}"},
        {"valve/brenvolt_21050043/valve2/config", "state_closing", "closing"},
        {"button/brenvolt_21050043/stop_alarm/config", "command_topic", "site/7/21050043/set/stop_alarm"},
        {"button/brenvolt_21050043/clean_start/config", "command_topic", "site/7/21050043/set/clean_start"},
        {"button/brenvolt_21050043/clean_stop/config", "command_topic", "site/7/21050043/set/clean_stop"},
        {"button/brenvolt_21050043/beep/config", "command_topic", "site/7/21050043/set/beep"},
        {"select/brenvolt_21050043/valve_mode/config", "state_topic", "site/7/21050043/settings"},
        {"select/brenvolt_21050043/valve_mode/config", "command_topic", "site/7/21050043/set/valve_mode"},
        {"number/brenvolt_21050043/motor_time/config", "command_topic", "site/7/21050043/set/motor_time_ms"},
        {"number/brenvolt_21050043/motor_time/config", "unit_of_measurement", "ms"},
        {"number/brenvolt_21050043/alarm_time/config", "value_template", "{{ value_json.alarm_time_min }}"},
        {"number/brenvolt_21050043/sensor_time/config", "command_topic", "site/7/21050043/set/sensor_time_ms"},
        {"number/brenvolt_21050043/clean_time/config", "unit_of_measurement", "s"},
        {"sensor/brenvolt_21050043/alarm_duration/config", "value_template", "{{ value_json.alarm_s }}"},
        {"sensor/brenvolt_21050043/firmware/config", "value_template", "{{ value_json.version }}"},
        {"sensor/brenvolt_21050043/firmware/config", "state_class", ""},
        {"sensor/brenvolt_21050043/alarm_duration/config", "state_class", "measurement"},
        {"sensor/brenvolt_21050043/last_error/config", "state_topic", "site/7/21050043/error"},
        {"sensor/brenvolt_21050043/last_seen/config", "device_class", "timestamp"},
        {"sensor/brenvolt_21050043/replies_missed/config", "state_class", "total_increasing"},
        {"sensor/brenvolt_21050043/last_error/config", "entity_category", "diagnostic"},
        {"sensor/brenvolt_21050043/close1_time/config", "state_class", "measurement"},
        {"sensor/brenvolt_21050043/open1_time/config", "value_template", "{{ value_json.valve1.open_ms }}"},
        {"sensor/brenvolt_21050043/close2_time/config", "value_template", "{{ value_json.valve2.close_ms }}"},
    };
    // A missing topic stops the test; a present one must hold exactly the expected text under the
    // key.
    for (const Expect& e : expects) {
        const auto found = byTopic.find(std::string("homeassistant/") + e.topic);
        ASSERT_NE(found, byTopic.end()) << e.topic;
        EXPECT_EQ(found->second[e.key].text, e.value) << e.topic << " " << e.key;
    }
    const JsonValue& mode = byTopic["homeassistant/select/brenvolt_21050043/valve_mode/config"];
    ASSERT_EQ(mode["options"].items.size(), 2u);
    EXPECT_EQ(mode["options"][0].text, "together");
    EXPECT_EQ(mode["options"][1].text, "in-turn");
    // The alarm time's maximum matches the 65535 upper bound that the commands enforce.
    EXPECT_EQ(byTopic["homeassistant/number/brenvolt_21050043/alarm_time/config"]["max"].Int(), 65535);

    // Without a name the device is called by its serial number.
    const auto unnamed = bridge::DiscoveryMessages(bridge::BrokerConfig(), {7, "", "2.0"});
    ASSERT_FALSE(unnamed.empty());
    EXPECT_EQ(Json(unnamed.front().payload)["device"]["name"].text, "Brenvolt 7");
    EXPECT_EQ(Json(unnamed.front().payload)["availability"][0]["topic"].text, "brenvolt/7/availability");
}

// The bridge's own device, named from the host name pi4 and given version 1.2.0 and two lines.
// Exactly line1 and line2 sensors are configured and there is no line3.
TEST(BridgeDiscoveryTest, TheBridgeIsADeviceOfItsOwn) {
    bridge::BrokerConfig broker;
    broker.clientId = "gw-3";
    const auto messages = bridge::BridgeDiscoveryMessages(broker, "pi4", "1.2.0", 2);
    std::map<std::string, JsonValue> byTopic;
    for (const bridge::Message& m : messages) {
        const JsonValue config = Json(m.payload);
        EXPECT_EQ(config["device"]["name"].text, "Brenvolt bridge on pi4") << m.topic;
        EXPECT_EQ(config["device"]["sw_version"].text, "1.2.0") << m.topic;
        byTopic[m.topic] = config;
    }
    const JsonValue& link = byTopic["homeassistant/binary_sensor/brenvolt_bridge_gw-3/connectivity/config"];
    EXPECT_EQ(link["state_topic"].text, "brenvolt/bridge/gw-3/availability");
    EXPECT_EQ(link["device_class"].text, "connectivity");
    // The connectivity sensor reads the bridge availability topic as its state and has no
    // availability of its own. An offline bridge then shows as disconnected rather than the entity
    // going unavailable.
    EXPECT_FALSE(link.Has("availability_topic")) << "it must show the bridge gone";
    const JsonValue& line2 = byTopic["homeassistant/sensor/brenvolt_bridge_gw-3/line2/config"];
    EXPECT_EQ(line2["state_topic"].text, "brenvolt/bridge/gw-3/info");
    EXPECT_EQ(line2["value_template"].text, "{{ value_json.lines[1].status }}");
    EXPECT_EQ(line2["availability_topic"].text, "brenvolt/bridge/gw-3/availability");
    EXPECT_EQ(byTopic.count("homeassistant/sensor/brenvolt_bridge_gw-3/line3/config"), 0u);
    EXPECT_EQ(byTopic["homeassistant/sensor/brenvolt_bridge_gw-3/started/config"]["device_class"].text, "timestamp");
}

}  // namespace
