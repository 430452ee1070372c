// The fixture of the brenvolt-bridge program tests: brenvolt-sim standing
// for three controllers on one TCP line, a mosquitto broker on a loopback
// port, and the last payload of every topic with waits on it.
#pragma once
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

namespace bridgetest {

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

inline JsonValue Json(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(text, v, error)) << error << " in: " << text;
    return v;
}

// Waits (5 s at most) until the settings of `serial` have `key` at `value`.
inline bool SettingIs(Topics& sub, const std::string& serial, const std::string& key, long long value) {
    return sub.Until(
        [&] {
            const std::string s = sub.Last("brenvolt/" + serial + "/settings");
            return !s.empty() && Json(s)[key].Int() == value;
        },
        5000);
}

// The valve positions of every state of `serial` from the `from`-th message on.
inline std::vector<std::string> Positions(testsupport::MqttCollector& collector, const std::string& serial,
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

}  // namespace bridgetest
