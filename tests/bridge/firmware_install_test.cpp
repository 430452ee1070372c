// Firmware from Home Assistant through the bridge, end to end: the bridge
// service on a real mosquitto broker, the stand-in controller in-process with
// three controllers (addresses 1, 5, 9) on one line paced at 19200 baud, and a
// client acting as Home Assistant. The update entity of each controller
// offers the folder's newest package; install writes it with progress while
// the other two stay online and say the line is busy; a second install on the
// line and one on a controller with a leak are refused with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "bridge/bridge_service.h"
#include "bridge/mqtt_client.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/json_value.h"
#include "support/line_client.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

namespace {

using simtest::WaitUntil;
using testsupport::JsonValue;
using testsupport::MqttMessage;

JsonValue Json(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(testsupport::JsonReader::Parse(text, v, error)) << error << " in: " << text;
    return v;
}

constexpr const char* kSerials[] = {"1000", "1001", "1002"};  // addresses 1, 5, 9

class FirmwareInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::MosquittoBroker::Available()) << "mosquitto is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(broker.Start()) << broker.Error();
        testsupport::SampleFirmware f;
        f.version = 0x0205;
        f.hwId = 7;  // the stand-in's board
        image = testsupport::SampleImage(f);
        firmware.write("brenvolt-2.5.fenk", testsupport::PackageBytes(image));
        // Cut short while it was copied in.
        firmware.write("brenvolt-2.6.fenk", testsupport::PackageBytes(image).substr(0, 700));

        sim::SimulatorConfig simConfig;
        simConfig.kind = sim::SimulatorConfig::Kind::kTcp;
        simConfig.address = 1;
        simConfig.moreAddresses = {5, 9};
        simConfig.serialNumber = 1000;
        simConfig.baud = 19200;  // the write takes its wire time
        simulator = std::make_unique<sim::Simulator>(simConfig);
        ASSERT_TRUE(simulator->Start()) << simulator->LastError();

        bridge::BridgeConfig config;
        config.broker.port = broker.Port();
        config.broker.clientId = "fw";
        config.firmwareFolder = folder.empty() ? firmware.path() : folder;
        bridge::LineConfig line;
        line.section = "Line1";
        line.port.type = transport::LinkSettings::kTcp;
        line.port.tcpAddress = "127.0.0.1";
        line.port.tcpPort = simulator->TcpPort();
        line.port.timeout = 200;
        line.controllers = {{1, ""}, {5, ""}, {9, ""}};
        config.lines.push_back(line);

        bridge::MqttSettings settings;
        settings.port = broker.Port();
        settings.clientId = "fw";
        service = std::make_unique<bridge::BridgeService>(
            config, [this](const std::string& t, const std::string& p, bool r) { return client->Publish(t, p, r); },
            [this](int, const std::string& text) {
                std::lock_guard<std::mutex> lock(logMutex);
                log += text + "\n";
            });
        settings.willTopic = service->WillTopic();
        settings.willPayload = "offline";
        client = std::make_unique<bridge::MqttClient>(settings);
        client->SetHandlers([this] { service->OnConnected(); },
                            [this](const std::string& t, const std::string& p, bool r) { service->OnMessage(t, p, r); },
                            nullptr);
        collector = std::make_unique<testsupport::MqttCollector>(broker.Port(), "#");
        ha = collector.get();
        ASSERT_TRUE(ha->Start());
        std::string error;
        ASSERT_TRUE(service->Start(error)) << error;
        ASSERT_TRUE(client->Start(error)) << error;
        for (const std::string& pattern : service->Subscriptions()) client->Subscribe(pattern);
    }
    void TearDown() override {
        if (service) service->Stop();
        if (client) client->Stop();
        if (simulator) simulator->Stop();
    }

    std::string Log() {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    }
    // The last payload on `topic` from the `from`-th message on; "" for none.
    std::string Last(const std::string& topic, std::size_t from = 0) {
        const auto messages = ha->Messages();
        for (std::size_t i = messages.size(); i > from; --i)
            if (messages[i - 1].topic == topic) return messages[i - 1].payload;
        return "";
    }
    std::vector<std::string> All(const std::string& topic, std::size_t from) {
        std::vector<std::string> all;
        const auto messages = ha->Messages();
        for (std::size_t i = from; i < messages.size(); ++i)
            if (messages[i].topic == topic) all.push_back(messages[i].payload);
        return all;
    }
    bool Offered(const std::string& serial) {
        const std::string state = Last("brenvolt/" + serial + "/firmware");
        return !state.empty() && Json(state)["latest_version"].text == "2.5" &&
               !Last("homeassistant/update/brenvolt_" + serial + "/firmware_update/config").empty() &&
               Last("brenvolt/" + serial + "/availability") == "online";
    }

    testsupport::MosquittoBroker broker;
    std::unique_ptr<testsupport::MqttCollector> collector;  // Home Assistant
    testsupport::MqttCollector* ha = nullptr;
    testsupport::TempDir firmware;
    std::string folder;  // [Firmware] Folder when set, else `firmware`
    std::vector<std::uint8_t> image;
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<bridge::MqttClient> client;
    std::unique_ptr<bridge::BridgeService> service;
    std::mutex logMutex;
    std::string log;
};

TEST_F(FirmwareInstallTest, HomeAssistantInstallsTheNewestPackageWhileTheLineWaits) {
    ASSERT_TRUE(WaitUntil([&] { return Offered("1000") && Offered("1001") && Offered("1002"); }, 15000)) << Log();
    for (const char* serial : kSerials) {
        const JsonValue entity = Json(Last(std::string("homeassistant/update/brenvolt_") + serial + "/firmware_update/config"));
        EXPECT_EQ(entity["device_class"].text, "firmware");
        EXPECT_EQ(entity["command_topic"].text, std::string("brenvolt/") + serial + "/set/firmware");
        const JsonValue state = Json(Last(std::string("brenvolt/") + serial + "/firmware"));
        EXPECT_EQ(state["installed_version"].text, "1.4");
        EXPECT_EQ(state["title"].text, "BRENVOLT 2.5");
        EXPECT_EQ(state["release_summary"].text.rfind("brenvolt-2.5.fenk: плата 7", 0), 0u)
            << state["release_summary"].text;
        EXPECT_FALSE(state["in_progress"].flag);
    }
    // The damaged file is skipped, with the reason, and offers nothing.
    EXPECT_NE(Log().find("Файл ПО brenvolt-2.6.fenk пропущен: "), std::string::npos) << Log();

    // A leak at address 5: the sequence refuses it before any restart.
    ASSERT_TRUE(simulator->TripSensor(1, 1));
    ASSERT_TRUE(WaitUntil([&] {
        const std::string s = Last("brenvolt/1001/state");
        return !s.empty() && Json(s)["sensors"][0]["code"].Int() == protocol::kSensorFlood;
    }, 5000));
    ASSERT_TRUE(ha->Publish("brenvolt/1001/set/firmware", "install"));
    const auto refusal = ha->WaitFor("brenvolt/1001/error", 15000);
    ASSERT_TRUE(refusal) << Log();
    EXPECT_EQ(Json(refusal->payload)["code"].text, "unsafe") << refusal->payload;
    EXPECT_NE(Json(refusal->payload)["text"].text.find("leak"), std::string::npos) << refusal->payload;
    EXPECT_FALSE(simulator->InBootLoader(1));
    ASSERT_TRUE(WaitUntil([&] { return Offered("1001"); }, 5000));
    EXPECT_EQ(simulator->StateRegs(1)[protocol::SoftVersion], 0x0104);

    // Address 1 is updated; a second install on the line meanwhile is refused.
    const std::size_t mark = ha->Messages().size();
    ASSERT_TRUE(ha->Publish("brenvolt/1000/set/firmware", "install"));
    ASSERT_TRUE(WaitUntil([&] { return simulator->InBootLoader(0); }, 10000)) << Log();
    ASSERT_TRUE(ha->Publish("brenvolt/1002/set/firmware", "install"));
    const auto busy = ha->WaitFor("brenvolt/1002/error", 5000, {}, mark);
    ASSERT_TRUE(busy);
    EXPECT_EQ(Json(busy->payload)["code"].text, "line-busy") << busy->payload;
    EXPECT_NE(busy->payload.find("S/N 1000"), std::string::npos) << busy->payload;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string s = Last("brenvolt/1000/firmware", mark);
            return !s.empty() && Json(s)["installed_version"].text == "2.5";
        },
        60000))
        << Log();
    const JsonValue done = Json(Last("brenvolt/1000/firmware"));
    EXPECT_FALSE(done["in_progress"].flag);
    EXPECT_EQ(done["latest_version"].text, "2.5");  // up to date in Home Assistant
    EXPECT_EQ(Last("brenvolt/1000/availability"), "online");
    EXPECT_EQ(simulator->StateRegs(0)[protocol::SoftVersion], 0x0205);
    EXPECT_EQ(simulator->FlashImage(0).size() >= image.size() &&
                  std::equal(image.begin(), image.end(), simulator->FlashImage(0).begin()),
              true);

    // Progress as it went: in progress, rising percentages, 100 at the end.
    std::vector<long long> percents;
    for (const std::string& p : All("brenvolt/1000/firmware", mark)) {
        const JsonValue s = Json(p);
        if (s["in_progress"].flag) percents.push_back(s["update_percentage"].Int());
    }
    ASSERT_GE(percents.size(), 3u) << Log();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](long long p) { return p > 0 && p < 100; }));
    EXPECT_EQ(percents.back(), 100);
    // Out of its application while it was written; the others stayed
    // online and said whose update held their line.
    const auto availability = All("brenvolt/1000/availability", mark);
    EXPECT_NE(std::find(availability.begin(), availability.end(), "offline"), availability.end());
    for (const char* other : {"1001", "1002"}) {
        const auto was = All(std::string("brenvolt/") + other + "/availability", mark);
        EXPECT_EQ(std::find(was.begin(), was.end(), "offline"), was.end()) << other;
        const auto diagnostics = All(std::string("brenvolt/") + other + "/diagnostics", mark);
        EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(), [](const std::string& d) {
            return Json(d)["line_busy"].text == "line busy: firmware update of 1000";
        })) << other;
        EXPECT_EQ(Json(Last(std::string("brenvolt/") + other + "/diagnostics"))["line_busy"].type,
                  JsonValue::Type::kNull)
            << other;
    }
    // The journal has the whole story. The refused one never left its
    // application: it never went off line and back.
    const std::string text = Log();
    EXPECT_EQ(text.find("S/N 1001: на связи"), text.rfind("S/N 1001: на связи")) << text;
    for (const char* event : {"обновление ПО 1.4 -> 2.5 из brenvolt-2.5.fenk начато",
                              "Line1: line busy: firmware update of 1000", "обновление ПО завершено",
                              "не выполнено (unsafe): leak on sensor 1", "Line1: опрос линии продолжен"})
        EXPECT_NE(text.find(event), std::string::npos) << event << "\n" << text;
    // Already current now: refused at once, nothing restarted.
    ASSERT_TRUE(ha->Publish("brenvolt/1000/set/firmware", "install"));
    const auto current = ha->WaitFor("brenvolt/1000/error", 5000, {}, mark);
    ASSERT_TRUE(current);
    EXPECT_EQ(Json(current->payload)["code"].text, "already-current") << current->payload;
}

TEST_F(FirmwareInstallTest, AFailedWriteLeavesItsBootLoaderUpAndTheLineRefusesTheNext) {
    ASSERT_TRUE(WaitUntil([&] { return Offered("1000") && Offered("1001") && Offered("1002"); }, 15000)) << Log();
    // Its flash no longer programs: the first block is refused.
    simulator->SetRefuseBlocks(true, 1);
    const std::size_t mark = ha->Messages().size();
    ASSERT_TRUE(ha->Publish("brenvolt/1001/set/firmware", "install"));
    const auto failed = ha->WaitFor("brenvolt/1001/error", 30000, {}, mark);
    ASSERT_TRUE(failed) << Log();
    EXPECT_EQ(Json(failed->payload)["code"].text, "failed") << failed->payload;
    EXPECT_NE(failed->payload.find("left in its boot loader"), std::string::npos) << failed->payload;
    EXPECT_TRUE(simulator->InBootLoader(1));
    const JsonValue state = Json(Last("brenvolt/1001/firmware"));
    EXPECT_FALSE(state["in_progress"].flag);
    EXPECT_EQ(state["installed_version"].text, "1.4");
    EXPECT_EQ(state["last_result"].text, Json(failed->payload)["text"].text);
    EXPECT_EQ(Last("brenvolt/1001/availability"), "offline");

    // The others are polled again; an install on one of them would put a
    // second boot loader on the line, and is refused before any restart.
    ASSERT_TRUE(simulator->TripSensor(2, 2));
    ASSERT_TRUE(WaitUntil([&] {
        const std::string s = Last("brenvolt/1002/state", mark);
        return !s.empty() && Json(s)["sensors"][1]["code"].Int() == protocol::kSensorFlood;
    }, 5000));
    ASSERT_TRUE(simulator->ClearSensor(2, 2));
    ASSERT_TRUE(ha->Publish("brenvolt/1000/set/firmware", "install"));
    const auto busy = ha->WaitFor("brenvolt/1000/error", 15000, {}, mark);
    ASSERT_TRUE(busy) << Log();
    EXPECT_EQ(Json(busy->payload)["code"].text, "boot-loader-busy") << busy->payload;
    EXPECT_FALSE(simulator->InBootLoader(0));
    EXPECT_EQ(Last("brenvolt/1000/availability"), "online");
    EXPECT_EQ(Last("brenvolt/1002/availability"), "online");
}

// The bridge's end during a write: the block under way ends whole, the
// controller stays in its boot loader (a half-written application must not
// start), and the install's result says so.
TEST_F(FirmwareInstallTest, TheBridgesEndStopsAWriteAfterItsBlock) {
    ASSERT_TRUE(WaitUntil([&] { return Offered("1000"); }, 15000)) << Log();
    const std::size_t mark = ha->Messages().size();
    ASSERT_TRUE(ha->Publish("brenvolt/1000/set/firmware", "install"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string s = Last("brenvolt/1000/firmware", mark);
            return !s.empty() && Json(s)["update_percentage"].Int() > 0;
        },
        15000))
        << Log();
    service->Stop();
    EXPECT_TRUE(simulator->InBootLoader(0));
    const auto result = ha->WaitFor("brenvolt/1000/error", 5000, {}, mark);
    ASSERT_TRUE(result) << Log();
    EXPECT_EQ(Json(result->payload)["code"].text, "failed") << result->payload;
    EXPECT_NE(result->payload.find("left in its boot loader"), std::string::npos) << result->payload;
    EXPECT_EQ(Json(Last("brenvolt/1000/firmware"))["installed_version"].text, "1.4");
    EXPECT_NE(Log().find("cancel"), std::string::npos) << Log();
}

// A folder that is not there yet: the bridge runs, says why, refuses an
// install with the reason, and offers the package once the folder appears.
class FirmwareFolderMissingTest : public FirmwareInstallTest {
protected:
    FirmwareFolderMissingTest() { folder = firmware.file("later"); }
};

TEST_F(FirmwareFolderMissingTest, TheBridgeRunsWithoutUpdatesUntilTheFolderIsThere) {
    const auto unavailable = [&](const std::string& serial) {
        const std::string state = Last("brenvolt/" + serial + "/firmware");
        return !state.empty() && Last("brenvolt/" + serial + "/availability") == "online" &&
               Json(state)["release_summary"].text == "Обновление ПО недоступно: " + folder + " is missing";
    };
    ASSERT_TRUE(WaitUntil([&] { return unavailable("1000") && unavailable("1001") && unavailable("1002"); }, 15000))
        << Log() << Last("brenvolt/1000/firmware");
    EXPECT_EQ(Json(Last("brenvolt/1000/firmware"))["latest_version"].text, "1.4");
    EXPECT_NE(Log().find("[Firmware] Folder: " + folder + " is missing; обновление ПО недоступно"), std::string::npos)
        << Log();
    ASSERT_TRUE(ha->Publish("brenvolt/1000/set/firmware", "install"));
    const auto refused = ha->WaitFor("brenvolt/1000/error", 5000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(Json(refused->payload)["code"].text, "refused");
    EXPECT_NE(refused->payload.find(folder + " is missing"), std::string::npos) << refused->payload;
    EXPECT_FALSE(simulator->InBootLoader(0));

    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(firmware.file("brenvolt-2.5.fenk"), folder + "/brenvolt-2.5.fenk");
    service->RescanFirmware();  // as the main loop's tick does every 10 s
    EXPECT_TRUE(WaitUntil([&] { return Offered("1000") && Offered("1001") && Offered("1002"); }, 5000))
        << Last("brenvolt/1000/firmware");
}

}  // namespace
