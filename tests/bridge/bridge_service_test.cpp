// The bridge service against the stand-in controller in-process, three
// controllers on one TCP line, with what it publishes recorded: nothing before
// a controller's serial number is known, then discovery, state and settings;
// commands reach only their controller; a refused value and a controller that
// does not answer are reported on its error topic; a controller that falls
// silent goes offline while the others stay online.
#include "bridge/bridge_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <mutex>

#include "platform/tick.h"
#include "sim/simulator.h"
#include "support/com_alias.h"
#include "support/json_value.h"
#include "support/line_client.h"

namespace {

using simtest::WaitUntil;

class Recorder {
public:
    bool Publish(const std::string& topic, const std::string& payload, bool retain) {
        std::lock_guard<std::mutex> lock(mutex);
        last[topic] = payload;
        if (retain) retained.insert(topic);
        ++count[topic];
        return true;
    }
    std::string Last(const std::string& topic) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = last.find(topic);
        return found == last.end() ? "" : found->second;
    }
    int Count(const std::string& topic) {
        std::lock_guard<std::mutex> lock(mutex);
        return count[topic];
    }
    bool Retained(const std::string& topic) {
        std::lock_guard<std::mutex> lock(mutex);
        return retained.count(topic) != 0;
    }
    bool AnyTopicWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [topic, payload] : last)
            if (topic.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex mutex;
    std::map<std::string, std::string> last;
    std::map<std::string, int> count;
    std::set<std::string> retained;
};

int SensorCode(const std::string& state, int sensor) {
    testsupport::JsonValue v;
    std::string error;
    if (!testsupport::JsonReader::Parse(state, v, error)) return -1;
    return static_cast<int>(v["sensors"][static_cast<std::size_t>(sensor)]["code"].Int());
}

TEST(BridgeServiceTest, ControllersOnOneLineArePublishedAndCommandedEachOnItsOwn) {
    sim::SimulatorConfig simConfig;
    simConfig.kind = sim::SimulatorConfig::Kind::kTcp;
    simConfig.address = 1;
    simConfig.moreAddresses = {5, 9};
    simConfig.serialNumber = 500;
    sim::Simulator simulator(simConfig);
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();

    bridge::BridgeConfig config;
    config.broker.clientId = "t";
    bridge::LineConfig line;
    line.section = "Line1";
    line.port.type = transport::LinkSettings::kTcp;
    line.port.tcpAddress = "127.0.0.1";
    line.port.tcpPort = simulator.TcpPort();
    line.port.timeout = 100;
    // Address 7 is in the config, but nobody answers there.
    line.controllers = {{1, ""}, {5, ""}, {7, ""}, {9, ""}};
    config.lines.push_back(line);

    Recorder rec;
    std::mutex logMutex;
    std::string log;
    bridge::BridgeService service(
        config, [&](const std::string& t, const std::string& p, bool r) { return rec.Publish(t, p, r); },
        [&](int, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex);
            log += text + "\n";
        });
    service.OnConnected();
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;

    ASSERT_TRUE(WaitUntil(
        [&] {
            return rec.Last("brenvolt/500/availability") == "online" &&
                   rec.Last("brenvolt/501/availability") == "online" &&
                   rec.Last("brenvolt/502/availability") == "online";
        },
        10000));
    for (const char* s : {"500", "501", "502"}) {
        EXPECT_FALSE(rec.Last(std::string("brenvolt/") + s + "/state").empty()) << s;
        EXPECT_FALSE(rec.Last(std::string("brenvolt/") + s + "/settings").empty()) << s;
        EXPECT_TRUE(rec.Retained(std::string("homeassistant/valve/brenvolt_") + s + "/valve1/config")) << s;
    }
    EXPECT_EQ(rec.Last("brenvolt/bridge/t/availability"), "online");

    // A leak at address 5 is on its state topic, not on the others'.
    simulator.TripSensor(3, 1);
    EXPECT_TRUE(WaitUntil([&] { return SensorCode(rec.Last("brenvolt/501/state"), 2) == 2; }, 3000));
    EXPECT_EQ(SensorCode(rec.Last("brenvolt/500/state"), 2), 1);
    EXPECT_EQ(SensorCode(rec.Last("brenvolt/502/state"), 2), 1);

    // A command reaches its own controller only.
    service.OnMessage("brenvolt/502/set/valves", "close");
    EXPECT_TRUE(WaitUntil([&] { return simulator.SetupRegs(2)[protocol::ValveCmd] == 1; }, 3000));
    // Its valves are on their way shut at once, not "opening" until they arrive.
    EXPECT_TRUE(WaitUntil([&] { return rec.Last("brenvolt/502/state").find("\"valve_positions\":[\"closing\"") !=
                                       std::string::npos; },
                          3000))
        << rec.Last("brenvolt/502/state");
    EXPECT_EQ(simulator.SetupRegs(0)[protocol::ValveCmd], 0);
    EXPECT_EQ(simulator.SetupRegs(1)[protocol::ValveCmd], 0);
    // A settings change is written and read back.
    service.OnMessage("brenvolt/500/set/alarm_time_min", "3");
    EXPECT_TRUE(WaitUntil([&] { return rec.Last("brenvolt/500/settings").find("\"alarm_time_min\":3") != std::string::npos; },
                          3000))
        << rec.Last("brenvolt/500/settings");
    // Refused, with the window's reason; an unknown serial is dropped.
    const std::uint16_t cleanTime = simulator.SetupRegs(0)[protocol::CleanTime];
    service.OnMessage("brenvolt/500/set/clean_time_s", "99999");
    EXPECT_NE(rec.Last("brenvolt/500/error").find("Уборка"), std::string::npos);
    service.OnMessage("brenvolt/777/set/beep", "PRESS");
    EXPECT_FALSE(rec.AnyTopicWith("/777/"));
    EXPECT_EQ(simulator.SetupRegs(0)[protocol::CleanTime], cleanTime);

    // Address 9 falls silent: offline, the others stay online, and a command
    // for it is answered on its error topic.
    simulator.SetMuted(true, 2);
    EXPECT_TRUE(WaitUntil([&] { return rec.Last("brenvolt/502/availability") == "offline"; }, 10000));
    EXPECT_EQ(rec.Last("brenvolt/500/availability"), "online");
    EXPECT_EQ(rec.Last("brenvolt/501/availability"), "online");
    simulator.ClearSensor(3, 1);
    EXPECT_TRUE(WaitUntil([&] { return SensorCode(rec.Last("brenvolt/501/state"), 2) == 1; }, 3000));
    service.OnMessage("brenvolt/502/set/beep", "PRESS");
    EXPECT_NE(rec.Last("brenvolt/502/error").find("не отвечает"), std::string::npos);
    simulator.SetMuted(false, 2);
    EXPECT_TRUE(WaitUntil([&] { return rec.Last("brenvolt/502/availability") == "online"; },
                          bridge::LinePoller::kProbeMs + 5000));

    // The clean end's messages: every known controller and the bridge offline.
    service.Stop();
    const auto offline = service.OfflineMessages();
    EXPECT_EQ(offline.size(), 5u);  // address 7 never gave a serial number; the bridge's state JSON
    // ... and is named in the log, once, as one that does not answer.
    std::lock_guard<std::mutex> lock(logMutex);
    const std::string silent = "Line1, адрес 7: не отвечает";
    const std::size_t first = log.find(silent);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(silent, first + 1), std::string::npos) << log;
    for (const auto& [topic, payload] : offline)
        EXPECT_EQ(payload, topic == "brenvolt/bridge/t/state" ? "{\"state\":\"offline\"}" : "offline") << topic;
}

TEST(BridgeServiceTest, AComPortThatIsNotThereAtTheStartIsOpenedOnceItIs) {
    testsupport::ComAlias alias(77, "/nonexistent/brenvolt-tty");
    bridge::BridgeConfig config;
    config.broker.clientId = "t";
    bridge::LineConfig line;
    line.section = "Line1";
    line.port.type = transport::LinkSettings::kCom;
    line.port.comPort = 77;
    line.port.timeout = 100;
    line.controllers = {{1, ""}};
    config.lines.push_back(line);

    Recorder rec;
    std::mutex logMutex;
    std::string log;
    bridge::BridgeService service(
        config, [&](const std::string& t, const std::string& p, bool r) { return rec.Publish(t, p, r); },
        [&](int, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex);
            log += text + "\n";
        });
    service.OnConnected();
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(logMutex);
            return log.find("Ошибка открытия порта") != std::string::npos;
        },
        5000));

    // The adapter is plugged in: the line finds it by itself.
    sim::SimulatorConfig simConfig;
    simConfig.serialNumber = 600;
    sim::Simulator simulator(simConfig);
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();
    alias.PointAt(simulator.PtyPath());
    EXPECT_TRUE(WaitUntil([&] { return rec.Last("brenvolt/600/availability") == "online"; }, 10000)) << [&] {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    }();
    service.Stop();
}

TEST(BridgeServiceTest, ASerialNumberTwiceAndCommandsForUnknownOnesAreEachSaidOnce) {
    // Two lines whose controllers report the same serial number.
    std::vector<std::unique_ptr<sim::Simulator>> sims;
    bridge::BridgeConfig config;
    config.broker.clientId = "t";
    for (int i = 0; i < 2; ++i) {
        sim::SimulatorConfig simConfig;
        simConfig.kind = sim::SimulatorConfig::Kind::kTcp;
        simConfig.address = static_cast<std::uint8_t>(3 + i);
        simConfig.serialNumber = 900;
        sims.push_back(std::make_unique<sim::Simulator>(simConfig));
        ASSERT_TRUE(sims.back()->Start()) << sims.back()->LastError();
        bridge::LineConfig line;
        line.section = "Line" + std::to_string(i + 1);
        line.port.type = transport::LinkSettings::kTcp;
        line.port.tcpAddress = "127.0.0.1";
        line.port.tcpPort = sims.back()->TcpPort();
        line.port.timeout = 100;
        line.controllers = {{static_cast<std::uint8_t>(3 + i), ""}};
        config.lines.push_back(line);
    }
    Recorder rec;
    std::mutex logMutex;
    std::vector<std::string> log;
    bridge::BridgeService service(
        config, [&](const std::string& t, const std::string& p, bool r) { return rec.Publish(t, p, r); },
        [&](int, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(text);
        });
    service.OnConnected();
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    const auto lines = [&](const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex);
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    ASSERT_TRUE(WaitUntil([&] { return rec.Last("brenvolt/900/availability") == "online" && lines("S/N 900 уже у") > 0; },
                          10000));
    // Whichever answered second is refused, both named; said once though it
    // keeps answering.
    platform::SleepMs(1200);
    ASSERT_EQ(lines("S/N 900 уже у"), 1);
    std::string warning;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const std::string& l : log)
            if (l.find("S/N 900 уже у") != std::string::npos) warning = l;
    }
    EXPECT_NE(warning.find("Line1, адрес 3"), std::string::npos) << warning;
    EXPECT_NE(warning.find("Line2, адрес 4"), std::string::npos) << warning;
    const std::size_t first = warning.rfind("Line1") > warning.rfind("Line2") ? 0 : 1;
    // Commands for the serial number go to the first only.
    service.OnMessage("brenvolt/900/set/valves", "close");
    EXPECT_TRUE(WaitUntil([&] { return sims[first]->SetupRegs(0)[protocol::ValveCmd] == 1; }, 3000)) << warning;
    EXPECT_EQ(sims[1 - first]->SetupRegs(0)[protocol::ValveCmd], 0) << warning;

    // 10,000 commands for a controller nobody has: one line, not 10,000.
    for (int i = 0; i < 10000; ++i) service.OnMessage("brenvolt/777/set/beep", "PRESS");
    EXPECT_EQ(lines("неизвестного контроллера"), 1);
    EXPECT_FALSE(rec.AnyTopicWith("/777/"));
    service.Stop();
}

}  // namespace
