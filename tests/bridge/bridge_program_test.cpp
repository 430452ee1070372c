// brenvolt-bridge as a process between a real broker (Debian's mosquitto on a
// loopback port) and brenvolt-sim standing for three controllers on one TCP
// line: discovery for each, a leak on one, a command to one, a controller that
// falls silent, the broker restarted, the clean end, a flood of commands and
// a bad config.
#include "bridge_program_fixture.h"

namespace {

using namespace bridgetest;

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
