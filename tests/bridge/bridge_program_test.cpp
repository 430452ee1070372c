// brenvolt-bridge as a process between a real broker (Debian's mosquitto on a
// loopback port) and brenvolt-sim standing for three controllers on one TCP
// line: discovery for each, a leak on one, a command to one, a controller that
// falls silent, the broker restarted, the clean end, and the scan that writes
// a config.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/bridge_config.h"
#include "support/program_run.h"
#include "device/json_writer.h"
#include "support/json_value.h"
#include "support/line_client.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using simtest::Child;
using simtest::WaitUntil;
using testsupport::JsonReader;
using testsupport::JsonValue;

const std::string kBridge = BRENVOLT_BINARY_DIR "/bridge/brenvolt-bridge";

// The last payload of every topic the collector has seen, and waits on it.
class Topics {
public:
    explicit Topics(testsupport::MqttCollector& collector) : collector_(collector) {}
    std::string Last(const std::string& topic) {
        Refresh();
        const auto found = last_.find(topic);
        return found == last_.end() ? "" : found->second;
    }
    // Polls until `done` holds or `timeoutMs` passed.
    template <typename F>
    bool Until(F done, int timeoutMs) {
        return WaitUntil(
            [&] {
                Refresh();
                return done();
            },
            timeoutMs);
    }

private:
    void Refresh() {
        const auto messages = collector_.Messages();
        for (; seen_ < messages.size(); ++seen_) last_[messages[seen_].topic] = messages[seen_].payload;
    }
    testsupport::MqttCollector& collector_;
    std::size_t seen_ = 0;
    std::map<std::string, std::string> last_;
};

JsonValue Json(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(text, v, error)) << error << " in: " << text;
    return v;
}

// Waits (5 s at most) until the settings of `serial` have `key` at `value`.
bool SettingIs(Topics& sub, const std::string& serial, const std::string& key, long long value) {
    return sub.Until(
        [&] {
            const std::string s = sub.Last("brenvolt/" + serial + "/settings");
            return !s.empty() && Json(s)[key].Int() == value;
        },
        5000);
}

constexpr const char* kSerials[] = {"1000", "1001", "1002"};  // addresses 1, 5, 9

class BridgeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kBridge)) << kBridge << " is not built";
        ASSERT_TRUE(testsupport::MosquittoBroker::Available()) << "mosquitto is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(sim.StartControlled({"--tcp", "0", "--address", "1,5,9", "--serial", "1000"}));
        simWhere = sim.Line().substr(std::string("listening tcp ").size());
        ASSERT_TRUE(broker.Start()) << broker.Error();
    }
    void TearDown() override {
        if (bridge) {
            bridge->Signal(SIGKILL);
            bridge->Wait(5000);
        }
    }

    std::string Config(const std::string& extraBroker = "", std::uint16_t port = 0) const {
        const std::size_t colon = simWhere.rfind(':');
        return "[Broker]\nHost=127.0.0.1\nPort=" + std::to_string(port ? port : broker.Port()) +
               "\nClientId=test-bridge\nUser=ha\nPassword=Sekret-77\n" + extraBroker +
               "[Line1]\nType=2\nTcpAdr=" + simWhere.substr(0, colon) + "\nTcpPort=" + simWhere.substr(colon + 1) +
               "\nTimeout=100\nControllers=" + controllers + "\nName5=Кухня\n";
    }

    void StartBridge(std::uint16_t port = 0) {
        dir.write("bridge.ini", Config("", port));
        bridge = std::make_unique<Child>();
        ASSERT_TRUE(bridge->Spawn(kBridge, {"--config", dir.file("bridge.ini")}));
    }

    // Every controller's discovery configs and "online".
    bool AllAnnounced(Topics& sub, int timeoutMs) {
        return sub.Until(
            [&] {
                for (const char* serial : kSerials) {
                    const std::string s = serial;
                    if (sub.Last("homeassistant/valve/brenvolt_" + s + "/valve1/config").empty() ||
                        sub.Last("homeassistant/binary_sensor/brenvolt_" + s + "/sensor4/config").empty() ||
                        sub.Last("brenvolt/" + s + "/availability") != "online" ||
                        sub.Last("brenvolt/" + s + "/state").empty())
                        return false;
                }
                return true;
            },
            timeoutMs);
    }

    testsupport::TempDir dir;
    SimProcess sim;
    std::string simWhere;
    // The bridge logs in: the password must work and never be shown.
    testsupport::MosquittoBroker broker{testsupport::BrokerOptions{{{"ha", "Sekret-77"}, {"test", "t"}}, "", ""}};
    std::unique_ptr<Child> bridge;
    std::string controllers = "1,5,9";
};

TEST_F(BridgeProgramTest, ThreeControllersOnOneLineServeHomeAssistant) {
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    // Home Assistant has been up for a while: its "online" is retained.
    ASSERT_TRUE(collector.Publish("homeassistant/status", "online", true));
    StartBridge();
    ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
    EXPECT_EQ(sub.Last("brenvolt/bridge/test-bridge/availability"), "online");
    // Discovery once at the start, not again for the retained "online".
    platform::SleepMs(1500);
    const auto configs = [&](const std::string& topic) {
        const auto messages = collector.Messages();
        return std::count_if(messages.begin(), messages.end(),
                             [&](const testsupport::MqttMessage& m) { return m.topic == topic; });
    };
    EXPECT_EQ(configs("homeassistant/valve/brenvolt_1000/valve1/config"), 1);
    // The time of the state with its zone.
    const std::string time = Json(sub.Last("brenvolt/1000/state"))["time"].text;
    EXPECT_EQ(time.size(), 29u) << time;
    EXPECT_TRUE(time.size() == 29 && (time[23] == '+' || time[23] == '-') && time[26] == ':') << time;
    // A whole number as Home Assistant's number entity sends it.
    ASSERT_TRUE(collector.Publish("brenvolt/1000/set/alarm_time_min", "7.0"));
    EXPECT_TRUE(SettingIs(sub, "1000", "alarm_time_min", 7));

    // Discovery: one device per controller, with the fields Home Assistant needs.
    for (const char* serial : kSerials) {
        const std::string s = serial;
        const JsonValue valve = Json(sub.Last("homeassistant/valve/brenvolt_" + s + "/valve1/config"));
        EXPECT_EQ(valve["device"]["serial_number"].text, s);
        EXPECT_EQ(valve["device"]["sw_version"].text, "1.4");
        EXPECT_EQ(valve["command_topic"].text, "brenvolt/" + s + "/set/valves");
        EXPECT_EQ(valve["availability"][1]["topic"].text, "brenvolt/bridge/test-bridge/availability");
        const JsonValue sensor = Json(sub.Last("homeassistant/binary_sensor/brenvolt_" + s + "/sensor4/config"));
        EXPECT_EQ(sensor["device_class"].text, "moisture");
        EXPECT_EQ(sensor["state_topic"].text, "brenvolt/" + s + "/state");
        EXPECT_EQ(Json(sub.Last("brenvolt/" + s + "/state"))["serial"].Int(), std::stoll(s));
        EXPECT_FALSE(sub.Last("brenvolt/" + s + "/settings").empty());
    }
    EXPECT_EQ(Json(sub.Last("homeassistant/valve/brenvolt_1001/valve1/config"))["device"]["name"].text, "Кухня");

    // A leak at address 5 reaches its state topic within a cycle (and some
    // slack for a loaded machine), and nobody else's.
    ASSERT_EQ(sim.Command("@5 trip 1"), "ok");
    const auto flooded = [&](const std::string& serial) {
        const std::string state = sub.Last("brenvolt/" + serial + "/state");
        return !state.empty() && Json(state)["sensors"][0]["code"].Int() == 2;
    };
    EXPECT_TRUE(sub.Until([&] { return flooded("1001"); }, 3000));
    EXPECT_FALSE(flooded("1000"));
    EXPECT_FALSE(flooded("1002"));

    // set/valves close closes that controller's valves and no other's.
    ASSERT_TRUE(collector.Publish("brenvolt/1002/set/valves", "close"));
    const auto closing = [&](const std::string& serial) {
        const std::string state = sub.Last("brenvolt/" + serial + "/state");
        if (state.empty()) return false;
        const std::string p = Json(state)["valve_positions"][0].text;
        return p == "closing" || p == "closed";
    };
    EXPECT_TRUE(sub.Until([&] { return closing("1002"); }, 5000));
    EXPECT_FALSE(closing("1000"));
    EXPECT_FALSE(closing("1001"));

    // A value the window refuses is refused with the reason, nothing written.
    ASSERT_TRUE(collector.Publish("brenvolt/1000/set/motor_time_ms", "70000"));
    EXPECT_TRUE(sub.Until([&] { return !sub.Last("brenvolt/1000/error").empty(); }, 5000));
    EXPECT_NE(sub.Last("brenvolt/1000/error").find("допустимо от 0 до 65535"), std::string::npos);
    // A valid one is written and read back into the settings.
    ASSERT_TRUE(collector.Publish("brenvolt/1000/set/motor_time_ms", "20500"));
    EXPECT_TRUE(SettingIs(sub, "1000", "motor_time_ms", 20500));

    // A controller that stops answering goes offline; the others stay online
    // and keep their cycle.
    ASSERT_EQ(sim.Command("@9 mute"), "ok");
    EXPECT_TRUE(sub.Until([&] { return sub.Last("brenvolt/1002/availability") == "offline"; }, 10000));
    // Its diagnostics count the reads it left unanswered and keep the time
    // of its last reply.
    EXPECT_TRUE(sub.Until(
        [&] {
            const std::string d = sub.Last("brenvolt/1002/diagnostics");
            return !d.empty() && Json(d)["replies_missed"].Int() >= 3;
        },
        10000))
        << sub.Last("brenvolt/1002/diagnostics");
    EXPECT_EQ(Json(sub.Last("brenvolt/1002/diagnostics"))["last_seen"].text.size(), 29u);
    EXPECT_EQ(sub.Last("brenvolt/1000/availability"), "online");
    EXPECT_EQ(sub.Last("brenvolt/1001/availability"), "online");
    ASSERT_EQ(sim.Command("@1 trip 2"), "ok");
    EXPECT_TRUE(sub.Until(
        [&] {
            const std::string s = sub.Last("brenvolt/1000/state");
            return !s.empty() && Json(s)["sensors"][1]["code"].Int() == 2;
        },
        3000));
    ASSERT_EQ(sim.Command("@9 unmute"), "ok");
    EXPECT_TRUE(sub.Until([&] { return sub.Last("brenvolt/1002/availability") == "online"; }, 15000));

    // SIGTERM: "offline" for every controller and the bridge, exit 0.
    ASSERT_TRUE(bridge->Signal(SIGTERM));
    EXPECT_EQ(bridge->Wait(10000), 0);
    EXPECT_TRUE(sub.Until(
        [&] {
            for (const char* serial : kSerials)
                if (sub.Last(std::string("brenvolt/") + serial + "/availability") != "offline") return false;
            return sub.Last("brenvolt/bridge/test-bridge/availability") == "offline";
        },
        5000));
    const std::string log = bridge->ReadAllErr(500);
    EXPECT_EQ(log.find("Sekret-77"), std::string::npos) << log;
    EXPECT_NE(log.find("ha@127.0.0.1"), std::string::npos) << log;
}

TEST_F(BridgeProgramTest, BrokerRestartedTheBridgeAnnouncesAgain) {
    StartBridge();
    {
        testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
        ASSERT_TRUE(collector.Start());
        Topics sub(collector);
        ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
    }
    ASSERT_TRUE(broker.Restart()) << broker.Error();  // the same port, nothing retained
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    // Back within the client's back-off (1 s doubling) and a cycle.
    EXPECT_TRUE(AllAnnounced(sub, 20000)) << bridge->ReadAllErr(200);
    EXPECT_EQ(sub.Last("brenvolt/bridge/test-bridge/availability"), "online");
    // Killed without a word: the will says the bridge is gone.
    ASSERT_TRUE(bridge->Signal(SIGKILL));
    bridge->Wait(5000);
    bridge.reset();
    EXPECT_TRUE(sub.Until([&] { return sub.Last("brenvolt/bridge/test-bridge/availability") == "offline"; }, 60000));
}

TEST_F(BridgeProgramTest, AControllerThatLeftTheConfigLeavesHomeAssistant) {
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    const std::string record = "brenvolt/bridge/test-bridge/controllers";
    const std::string config9 = "homeassistant/valve/brenvolt_1002/valve1/config";
    const auto stop = [&] {
        ASSERT_TRUE(bridge->Signal(SIGTERM));
        EXPECT_EQ(bridge->Wait(10000), 0) << bridge->ReadAllErr(200);
    };
    const auto cleared = [](const testsupport::MqttMessage& m) { return m.payload.empty(); };

    StartBridge();
    ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
    ASSERT_TRUE(sub.Until([&] { return sub.Last(record).find("1002 Line1 9 ") != std::string::npos; }, 10000))
        << sub.Last(record);
    stop();

    // Configured but silent right now: kept.
    ASSERT_EQ(sim.Command("@9 mute"), "ok");
    std::size_t mark = collector.Messages().size();
    StartBridge();
    const auto next = collector.WaitFor(record, 10000, [](const testsupport::MqttMessage&) { return true; }, mark);
    ASSERT_TRUE(next) << bridge->ReadAllErr(200);
    EXPECT_NE(next->payload.find("1002 Line1 9 "), std::string::npos) << next->payload;
    ASSERT_TRUE(sub.Until([&] { return sub.Last("brenvolt/1000/availability") == "online"; }, 10000));
    EXPECT_FALSE(collector.WaitFor(config9, 0, cleared, mark));
    stop();

    // Gone from the config: its device and topics are deleted, the others stay.
    controllers = "1,5";
    mark = collector.Messages().size();
    StartBridge();
    EXPECT_TRUE(collector.WaitFor(config9, 10000, cleared, mark)) << bridge->ReadAllErr(200);
    EXPECT_TRUE(collector.WaitFor("brenvolt/1002/state", 5000, cleared, mark));
    ASSERT_TRUE(sub.Until([&] { return sub.Last("brenvolt/1001/availability") == "online"; }, 10000));
    EXPECT_NE(bridge->ReadAllErr(200).find("S/N 1002 (Line1, адрес 9) убран из Home Assistant"), std::string::npos);
    stop();
    // What the broker keeps now, as Home Assistant would find it.
    testsupport::MqttCollector retained(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(retained.Start());
    Topics kept(retained);
    ASSERT_TRUE(kept.Until([&] { return !kept.Last("homeassistant/valve/brenvolt_1001/valve1/config").empty(); }, 5000));
    EXPECT_FALSE(kept.Last("homeassistant/valve/brenvolt_1000/valve1/config").empty());
    EXPECT_FALSE(kept.Last("brenvolt/1000/state").empty());
    EXPECT_EQ(kept.Last(record).find("1002"), std::string::npos) << kept.Last(record);
    for (const testsupport::MqttMessage& m : retained.Messages())
        EXPECT_TRUE(m.topic.find("brenvolt_1002") == std::string::npos && m.topic.rfind("brenvolt/1002/", 0) != 0)
            << m.topic;
}

TEST_F(BridgeProgramTest, BadRepliesAreCountedApartFromMissingOnes) {
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    StartBridge();
    ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
    const JsonValue entity = Json(sub.Last("homeassistant/sensor/brenvolt_1002/crc_errors/config"));
    EXPECT_EQ(entity["state_class"].text, "total_increasing");
    EXPECT_EQ(entity["entity_category"].text, "diagnostic");
    EXPECT_EQ(entity["value_template"].text, "{{ value_json.crc_errors }}");

    // Noise at address 9, silence at address 5.
    ASSERT_EQ(sim.Command("@9 bad-crc"), "ok");
    ASSERT_EQ(sim.Command("@5 mute"), "ok");
    const auto count = [&](const std::string& serial, const char* key) -> long long {
        const std::string d = sub.Last("brenvolt/" + serial + "/diagnostics");
        return d.empty() ? -1 : Json(d)[key].Int();
    };
    EXPECT_TRUE(sub.Until([&] { return count("1002", "crc_errors") >= 3 && count("1001", "replies_missed") >= 3; },
                          15000))
        << sub.Last("brenvolt/1002/diagnostics") << " " << sub.Last("brenvolt/1001/diagnostics");
    EXPECT_EQ(count("1001", "crc_errors"), 0);
    EXPECT_GE(count("1002", "replies_missed"), count("1002", "crc_errors"));
    EXPECT_EQ(count("1000", "crc_errors"), 0);
}

TEST_F(BridgeProgramTest, TheRestartButtonEndsTheBridgeForItsServiceToStartAgain) {
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    const std::string own = "brenvolt/bridge/test-bridge/";
    const auto stateIs = [&](const char* state, std::size_t from) {
        return collector.WaitFor(own + "state", 10000, [&](const testsupport::MqttMessage& m) {
            return !m.payload.empty() && Json(m.payload)["state"].text == state;
        }, from).has_value();
    };
    StartBridge();
    ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
    EXPECT_TRUE(stateIs("online", 0));
    const JsonValue button = Json(sub.Last("homeassistant/button/brenvolt_bridge_test-bridge/restart/config"));
    EXPECT_EQ(button["command_topic"].text, own + "set/restart");
    EXPECT_EQ(button["availability_topic"].text, own + "availability");

    // Pressed: offline, and the status systemd's Restart=on-failure restarts.
    std::size_t mark = collector.Messages().size();
    ASSERT_TRUE(collector.Publish(own + "set/restart", button["payload_press"].text));
    EXPECT_EQ(bridge->Wait(10000), 75) << bridge->ReadAllErr(200);
    EXPECT_TRUE(collector.WaitFor(own + "availability", 5000,
                                  [](const testsupport::MqttMessage& m) { return m.payload == "offline"; }, mark));
    EXPECT_TRUE(stateIs("offline", mark));

    // Started again as the service manager does: online again, and no press
    // is left on the broker to end it a second time.
    mark = collector.Messages().size();
    StartBridge();
    EXPECT_TRUE(collector.WaitFor(own + "availability", 10000,
                                  [](const testsupport::MqttMessage& m) { return m.payload == "online"; }, mark));
    EXPECT_TRUE(stateIs("online", mark));
    // A press kept by the broker is never carried out, and is cleared.
    ASSERT_TRUE(collector.Publish(own + "set/restart", "PRESS", true));
    ASSERT_TRUE(collector.WaitFor(own + "set/restart", 5000,
                                  [](const testsupport::MqttMessage& m) { return m.payload.empty(); }, mark));
    EXPECT_NE(bridge->ReadAllErr(500).find("set/restart с флагом retain не выполнена"), std::string::npos);
    EXPECT_EQ(bridge->Wait(1500), -1) << "the bridge ended";
}

// The valve codes (0 open, 1 closed, 2 between) of every state of `serial`
// published from the `from`-th message on.
std::vector<std::pair<long long, long long>> ValveCodes(testsupport::MqttCollector& collector,
                                                        const std::string& serial, std::size_t from) {
    std::vector<std::pair<long long, long long>> codes;
    const auto messages = collector.Messages();
    for (std::size_t i = from; i < messages.size(); ++i) {
        if (messages[i].topic != "brenvolt/" + serial + "/state" || messages[i].payload.empty()) continue;
        const JsonValue state = Json(messages[i].payload);
        codes.emplace_back(state["valves"][0]["code"].Int(), state["valves"][1]["code"].Int());
    }
    return codes;
}

TEST_F(BridgeProgramTest, ARetainedCommandIsNeverCarriedOutAndIsCleared) {
    // A broker that keeps retained messages across its restart.
    testsupport::BrokerOptions options;
    options.users = {{"ha", "Sekret-77"}, {"test", "t"}};
    options.persistence = true;
    testsupport::MosquittoBroker keeping{options};
    ASSERT_TRUE(keeping.Start()) << keeping.Error();
    StartBridge(keeping.Port());
    auto collector = std::make_unique<testsupport::MqttCollector>(keeping.Port(), "#", "test", "t");
    ASSERT_TRUE(collector->Start());
    {
        Topics sub(*collector);
        ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
        // Short strokes: 1.2 s.
        ASSERT_TRUE(collector->Publish("brenvolt/1002/set/motor_time_ms", "2000"));
        ASSERT_TRUE(SettingIs(sub, "1002", "motor_time_ms", 2000));

        // "open" published retained while the bridge listens: refused at once,
        // said on the error topic, and the broker's copy deleted.
        ASSERT_TRUE(collector->Publish("brenvolt/1002/set/valves", "open", true));
        EXPECT_TRUE(sub.Until([&] { return sub.Last("brenvolt/1002/error").find("retain") != std::string::npos; }, 5000))
            << sub.Last("brenvolt/1002/error");
        EXPECT_TRUE(sub.Until([&] { return sub.Last("brenvolt/1002/set/valves").empty(); }, 5000));
        testsupport::MqttCollector late(keeping.Port(), "brenvolt/1002/set/#", "test", "t");
        ASSERT_TRUE(late.Start());
        EXPECT_FALSE(late.WaitFor("brenvolt/1002/set/valves", 500, [](const testsupport::MqttMessage& m) {
            return !m.payload.empty();
        }));

        // The leak: the controller closes its valves.
        ASSERT_EQ(sim.Command("@9 trip 1"), "ok");
        ASSERT_TRUE(sub.Until([&] {
            const auto codes = ValveCodes(*collector, "1002", 0);
            return !codes.empty() && codes.back() == std::make_pair(1LL, 1LL);
        }, 15000)) << sub.Last("brenvolt/1002/state");
    }

    // The broker restarts with what it kept; the bridge reconnects and the
    // valves stay closed.
    collector.reset();
    ASSERT_TRUE(keeping.Restart()) << keeping.Error();
    collector = std::make_unique<testsupport::MqttCollector>(keeping.Port(), "#", "test", "t");
    ASSERT_TRUE(collector->Start());
    {
        Topics sub(*collector);
        ASSERT_TRUE(sub.Until([&] { return sub.Last("brenvolt/bridge/test-bridge/availability") == "online" &&
                                           collector->Subscriptions() > 0; }, 20000));
        platform::SleepMs(2500);
        for (const auto& codes : ValveCodes(*collector, "1002", 0)) EXPECT_EQ(codes, std::make_pair(1LL, 1LL));
    }

    // Published retained while the bridge is away: it arrives at the
    // bridge's subscription, and is refused there.
    ASSERT_TRUE(bridge->Signal(SIGTERM));
    EXPECT_EQ(bridge->Wait(10000), 0);
    ASSERT_TRUE(collector->Publish("brenvolt/1002/set/valves", "open", true));
    const std::size_t mark = collector->Messages().size();
    StartBridge(keeping.Port());
    Topics sub(*collector);
    ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
    EXPECT_TRUE(collector->WaitFor("brenvolt/1002/error", 5000,
                                   [](const testsupport::MqttMessage& m) {
                                       return m.payload.find("retain") != std::string::npos;
                                   },
                                   mark));
    platform::SleepMs(2500);
    for (const auto& codes : ValveCodes(*collector, "1002", mark)) EXPECT_EQ(codes, std::make_pair(1LL, 1LL));
    EXPECT_TRUE(sub.Last("brenvolt/1002/set/valves").empty());
}

// The valve positions of every state of `serial` from the `from`-th message on.
std::vector<std::string> Positions(testsupport::MqttCollector& collector, const std::string& serial,
                                   std::size_t from) {
    std::vector<std::string> positions;
    const auto messages = collector.Messages();
    for (std::size_t i = from; i < messages.size(); ++i) {
        if (messages[i].topic != "brenvolt/" + serial + "/state" || messages[i].payload.empty()) continue;
        const JsonValue state = Json(messages[i].payload);
        positions.push_back(state["valve_positions"][0].text + "," + state["valve_positions"][1].text);
    }
    return positions;
}

TEST_F(BridgeProgramTest, TheControllersOwnClosureShowsAsClosingNeverOpening) {
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    StartBridge();
    ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);
    // Strokes of 3 s: several reads on the way.
    ASSERT_TRUE(collector.Publish("brenvolt/1001/set/motor_time_ms", "5000"));
    ASSERT_TRUE(SettingIs(sub, "1001", "motor_time_ms", 5000));
    const std::size_t mark = collector.Messages().size();
    ASSERT_EQ(sim.Command("@5 trip 1"), "ok");
    ASSERT_TRUE(sub.Until(
        [&] {
            const auto p = Positions(collector, "1001", mark);
            return !p.empty() && p.back() == "closed,closed";
        },
        15000))
        << testing::PrintToString(Positions(collector, "1001", mark));
    const auto positions = Positions(collector, "1001", mark);
    EXPECT_NE(std::find(positions.begin(), positions.end(), "closing,closing"), positions.end())
        << testing::PrintToString(positions);
    for (const std::string& p : positions) EXPECT_EQ(p.find("opening"), std::string::npos) << p;
}

// Home Assistant's side of the templates: Jinja2 (the engine Home Assistant
// renders them with) from Python, `value` and `value_json` as Home Assistant
// sets them, every undefined name an error. One run for all (template,
// payload) pairs; the rendered texts in their order, "ERROR: ..." for a
// template that does not render.
constexpr const char* kRenderScript = R"(
import json, sys, jinja2
env = jinja2.Environment(undefined=jinja2.StrictUndefined)
out = []
for job in json.load(open(sys.argv[1], encoding='utf-8')):
    try:
        value_json = json.loads(job['p'])
    except ValueError:
        value_json = None
    try:
        out.append(env.from_string(job['t']).render(value=job['p'], value_json=value_json).strip())
    except Exception as e:
        out.append('ERROR: ' + str(e))
print(json.dumps(out))
)";

// The first python3 on PATH that has jinja2; empty when none.
std::string JinjaPython() {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string python = dirs.substr(start, end - start) + "/python3";
        if (access(python.c_str(), X_OK) == 0 && testsupport::RunProgramTo(python, {"-c", "import jinja2"}).status == 0)
            return python;
        start = end + 1;
    }
    return "";
}

std::vector<std::string> Render(const std::string& python, testsupport::TempDir& dir,
                                const std::vector<std::pair<std::string, std::string>>& jobs) {
    tools::JsonArray list;
    for (const auto& [tmpl, payload] : jobs) list.Push(tools::JsonObject().Text("t", tmpl).Text("p", payload));
    dir.write("jobs.json", list.Str());
    const auto run = testsupport::RunProgramTo(python, {"-c", kRenderScript, dir.file("jobs.json")});
    std::vector<std::string> rendered;
    if (run.status != 0) {
        ADD_FAILURE() << run.err;
        return rendered;
    }
    for (const JsonValue& item : Json(run.out).items) rendered.push_back(item.text);
    return rendered;
}

bool IsNumber(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return *end == '\0';
}

TEST_F(BridgeProgramTest, EveryTemplateRendersAnAllowedValueForLiveStates) {
    const std::string python = JinjaPython();
    // Installed with the rest (scripts/install-deps.sh): without it this
    // check would pass unseen.
    ASSERT_FALSE(python.empty()) << "no python3 with jinja2 on PATH: install python3-jinja2";
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    StartBridge();
    ASSERT_TRUE(AllAnnounced(sub, 15000)) << bridge->ReadAllErr(200);

    // Live states worth rendering: at rest, a short circuit, a sensor not
    // connected, a leak and the valves on their way shut.
    ASSERT_TRUE(collector.Publish("brenvolt/1000/set/motor_time_ms", "5000"));
    // ... and a refused command, for the error entity.
    ASSERT_TRUE(collector.Publish("brenvolt/1000/set/alarm_time_min", "70000"));
    ASSERT_TRUE(sub.Until([&] { return !sub.Last("brenvolt/1000/error").empty(); }, 5000));
    ASSERT_EQ(sim.Command("@1 sensor 2 3"), "ok");
    ASSERT_EQ(sim.Command("@1 sensor 3 0"), "ok");
    ASSERT_EQ(sim.Command("@1 trip 1"), "ok");
    ASSERT_TRUE(sub.Until(
        [&] {
            const auto p = Positions(collector, "1000", 0);
            return !p.empty() && p.back() == "closed,closed";
        },
        15000))
        << testing::PrintToString(Positions(collector, "1000", 0));

    std::map<std::string, std::vector<std::string>> payloads;  // by topic, each once
    std::map<std::string, JsonValue> configs;                  // by topic
    for (const testsupport::MqttMessage& m : collector.Messages()) {
        if (m.payload.empty()) continue;
        if (m.topic.starts_with("homeassistant/") && (m.topic.find("/brenvolt_1000/") != std::string::npos ||
                                                       m.topic.find("/brenvolt_bridge_test-bridge/") != std::string::npos)) {
            configs[m.topic] = Json(m.payload);
        } else if (m.topic == "brenvolt/1000/state" || m.topic == "brenvolt/1000/settings" ||
                   m.topic == "brenvolt/1000/error" || m.topic == "brenvolt/1000/diagnostics" ||
                   m.topic == "brenvolt/bridge/test-bridge/info") {
            auto& list = payloads[m.topic];
            if (std::find(list.begin(), list.end(), m.payload) == list.end()) list.push_back(m.payload);
        }
    }
    ASSERT_FALSE(configs.empty());

    // Every template of every config against every payload of its topic,
    // and what its entity accepts.
    struct Check {
        std::string what;                // config topic and key
        std::string payload;
        std::set<std::string> allowed;   // empty: see `kind`
        enum { kSet, kNumber, kText, kObject } kind = kSet;
    };
    std::vector<std::pair<std::string, std::string>> jobs;
    std::vector<Check> checks;
    const auto add = [&](const std::string& what, const std::string& tmpl, const std::string& topic, Check check) {
        ASSERT_FALSE(payloads[topic].empty()) << what << ": nothing on " << topic;
        for (const std::string& payload : payloads[topic]) {
            jobs.emplace_back(tmpl, payload);
            check.what = what;
            check.payload = payload;
            checks.push_back(check);
        }
    };
    for (const auto& [topic, config] : configs) {
        const std::string component = topic.substr(14, topic.find('/', 14) - 14);
        if (config.Has("value_template")) {
            Check check;
            if (component == "binary_sensor") {
                check.allowed = {"ON", "OFF"};
            } else if (component == "valve") {
                check.allowed = {"open", "closed", "opening", "closing", "None"};
            } else if (component == "select" || config["device_class"].text == "enum") {
                for (const JsonValue& option : config["options"].items) check.allowed.insert(option.text);
            } else if (component == "number" || config.Has("unit_of_measurement") || config.Has("state_class")) {
                check.kind = Check::kNumber;
            } else {
                check.kind = Check::kText;
            }
            add(topic + " value_template", config["value_template"].text, config["state_topic"].text, check);
        }
        for (const JsonValue& availability : config["availability"].items) {
            if (!availability.Has("value_template")) continue;
            Check check;
            check.allowed = {availability["payload_available"].text, availability["payload_not_available"].text};
            add(topic + " availability", availability["value_template"].text, availability["topic"].text, check);
        }
        if (config.Has("json_attributes_template")) {
            Check check;
            check.kind = Check::kObject;
            add(topic + " json_attributes_template", config["json_attributes_template"].text,
                config["json_attributes_topic"].text, check);
        }
    }
    const std::vector<std::string> rendered = Render(python, dir, jobs);
    ASSERT_EQ(rendered.size(), checks.size());
    // What each entity showed, by config topic and key, for the checks below.
    std::map<std::string, std::set<std::string>> shown;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const Check& c = checks[i];
        const std::string& r = rendered[i];
        shown[c.what].insert(r);
        switch (c.kind) {
            case Check::kSet: EXPECT_TRUE(c.allowed.count(r)) << c.what << " gave '" << r << "' for " << c.payload; break;
            case Check::kNumber: EXPECT_TRUE(IsNumber(r)) << c.what << " gave '" << r << "' for " << c.payload; break;
            case Check::kText: EXPECT_FALSE(r.empty() || r.starts_with("ERROR")) << c.what << " gave '" << r << "'"; break;
            case Check::kObject:
                EXPECT_EQ(Json(r).type, JsonValue::Type::kObject) << c.what << " gave '" << r << "'";
                break;
        }
    }

    // The valves were seen on their way shut; the faulty and the missing
    // sensor were unavailable, never dry, with their problem on and named.
    const std::string prefix = "homeassistant/";
    EXPECT_TRUE(shown[prefix + "valve/brenvolt_1000/valve1/config value_template"].count("closing"));
    for (const char* n : {"2", "3"}) {
        const std::string moisture = prefix + "binary_sensor/brenvolt_1000/sensor" + n + "/config";
        const std::string problem = prefix + "binary_sensor/brenvolt_1000/sensor" + n + "_problem/config";
        EXPECT_TRUE(shown[moisture + " availability"].count("offline")) << n;
        EXPECT_TRUE(shown[problem + " value_template"].count("ON")) << n;
    }
    const auto& reasons = shown[prefix + "binary_sensor/brenvolt_1000/sensor2_problem/config json_attributes_template"];
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                            [](const std::string& r) { return r.find("\\u0417\\u0430\\u043c") != std::string::npos ||
                                                              r.find("Замыкание") != std::string::npos; }))
        << testing::PrintToString(reasons);
    // The refusal is the error entity's state, its code an attribute.
    const auto& errors = shown[prefix + "sensor/brenvolt_1000/last_error/config value_template"];
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.find("допустимо от 0 до 65535") != std::string::npos; }))
        << testing::PrintToString(errors);
    EXPECT_TRUE(shown[prefix + "sensor/brenvolt_1000/last_error/config json_attributes_template"].count(
        R"({"code": "refused", "time": ")" + Json(sub.Last("brenvolt/1000/error"))["time"].text + R"("})"))
        << testing::PrintToString(shown[prefix + "sensor/brenvolt_1000/last_error/config json_attributes_template"]);
    // The bridge's own device: its line is open, its version known.
    const std::string bridgeDevice = prefix + "sensor/brenvolt_bridge_test-bridge/";
    EXPECT_EQ(shown[bridgeDevice + "line1/config value_template"].count("open"), 1u)
        << testing::PrintToString(shown[bridgeDevice + "line1/config value_template"]);
    EXPECT_FALSE(shown[bridgeDevice + "version/config value_template"].empty());
    EXPECT_TRUE(configs.count(prefix + "binary_sensor/brenvolt_bridge_test-bridge/connectivity/config"));
    // The flooded sensor stays available and wet.
    EXPECT_EQ(shown[prefix + "binary_sensor/brenvolt_1000/sensor1/config availability"],
              std::set<std::string>{"online"});
    EXPECT_TRUE(shown[prefix + "binary_sensor/brenvolt_1000/sensor1/config value_template"].count("ON"));
}

// Resident memory of a process in kB, from /proc; 0 when unknown.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

TEST_F(BridgeProgramTest, AFloodOfCommandsHidesNoLeakOnTheLine) {
    // The line at a real speed, where every write costs wire time.
    ASSERT_TRUE(sim.StartControlled({"--tcp", "0", "--address", "1,5,9", "--serial", "1000", "--baud", "19200"}));
    simWhere = sim.Line().substr(std::string("listening tcp ").size());
    testsupport::MqttCollector collector(broker.Port(), "#", "test", "t");
    ASSERT_TRUE(collector.Start());
    Topics sub(collector);
    StartBridge();
    ASSERT_TRUE(AllAnnounced(sub, 20000)) << bridge->ReadAllErr(200);
    const long before = ResidentKb(bridge->Pid());

    // 1,000 commands for address 9, of five kinds.
    const std::size_t mark = collector.Messages().size();
    for (int i = 0; i < 1000; ++i) {
        const char* const what[] = {"valves", "beep", "alarm_time_min", "clean_time_s", "sensor_time_ms"};
        const std::string value = i % 5 == 0 ? (i % 10 == 0 ? "close" : "open") : std::to_string(1000 + i);
        ASSERT_TRUE(collector.Publish(std::string("brenvolt/1002/set/") + what[i % 5], value));
        // Its log is read as it comes, as journald would.
        if (i % 50 == 0) bridge->ReadAllErr(5);
    }
    // A leak at address 5 is on the broker within the cycle and its reads,
    // queued commands or not (without the bound: 9 s at this speed).
    const auto tripped = std::chrono::steady_clock::now();
    ASSERT_EQ(sim.Command("@5 trip 1"), "ok");
    std::optional<testsupport::MqttMessage> leak;
    for (int wait = 0; wait < 50 && !leak; ++wait) {
        leak = collector.WaitFor("brenvolt/1001/state", 200, [](const testsupport::MqttMessage& m) {
            return !m.payload.empty() && Json(m.payload)["sensors"][0]["code"].Int() == 2;
        }, mark);
        bridge->ReadAllErr(5);
    }
    ASSERT_TRUE(leak) << bridge->ReadAllErr(300);
    const double ms = std::chrono::duration<double, std::milli>(leak->at - tripped).count();
    // bench/bridge_bench --only flood has the figure; this bound only
    // catches a line held up by the commands.
    EXPECT_LT(ms, 3000) << "the leak took " << ms << " ms";

    // More than the small queue holds was refused with the reason; and the
    // commands did not each bring a state message.
    EXPECT_TRUE(sub.Until([&] { return sub.Last("brenvolt/1002/error").find("очередь") != std::string::npos; }, 5000))
        << sub.Last("brenvolt/1002/error");
    platform::SleepMs(1000);
    std::size_t states = 0;
    const auto messages = collector.Messages();
    for (std::size_t i = mark; i < messages.size(); ++i) states += messages[i].topic == "brenvolt/1002/state";
    EXPECT_LT(states, 100u);
    // Memory stays where it was; not under AddressSanitizer, whose quarantine
    // keeps freed memory on purpose.
#ifndef __SANITIZE_ADDRESS__
    const long after = ResidentKb(bridge->Pid());
    EXPECT_LT(after - before, 4096) << before << " kB before, " << after << " kB after";
#else
    (void)before;
#endif
}

TEST_F(BridgeProgramTest, ScanLineWritesAConfigWithTheControllersFound) {
    Child scan;
    const std::string out = dir.file("scanned.ini");
    ASSERT_TRUE(scan.Spawn(kBridge, {"--scan-line", "--tcp", simWhere, "--from", "1", "--to", "12", "-o", out}));
    EXPECT_EQ(scan.Wait(30000), 0) << scan.ReadAllErr(200);
    bridge::BridgeConfig config;
    std::string error;
    ASSERT_TRUE(bridge::LoadBridgeConfig(out, config, error)) << error << "\n" << dir.read("scanned.ini");
    ASSERT_EQ(config.lines.size(), 1u);
    std::vector<int> addresses;
    for (const bridge::ControllerConfig& c : config.lines[0].controllers) addresses.push_back(c.address);
    EXPECT_EQ(addresses, (std::vector<int>{1, 5, 9}));
    EXPECT_EQ(config.lines[0].controllers[1].name, "Brenvolt 1001");
    EXPECT_EQ(config.lines[0].port.type, LinkSettings::kTcp);
}

TEST_F(BridgeProgramTest, ABadConfigIsNamedAndEndsTheProgram) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    dir.write("bad.ini", "[Broker]\nPassword=Sekret-77\n[Line1]\nType=2\nTcpAdr=127.0.0.1\nControllers=1,300\n");
    const Case cases[] = {
        {{"--config", dir.file("bad.ini")}, 1, "[Line1] Controllers"},
        {{"--config", dir.file("none.ini")}, 1, "missing"},
        {{"--bogus"}, 2, "--scan-line"},
        {{"--version"}, 0, ""},
    };
    for (const Case& c : cases) {
        Child child;
        ASSERT_TRUE(child.Spawn(kBridge, c.args));
        EXPECT_EQ(child.Wait(10000), c.exit) << c.args[0];
        const std::string err = child.ReadAllErr(200);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("Sekret"), std::string::npos) << err;
    }
}

}  // namespace
