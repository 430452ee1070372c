// What a firmware update through the bridge costs the other controllers of
// its line: the bridge service on a loopback mosquitto, the stand-in
// controller in-process with three controllers (1, 5, 9) paced at 19200 baud,
// and a full image (27648 bytes) installed on address 1 from Home Assistant's
// command. Printed: how long the line's poll waited (from the "line busy"
// diagnostic of address 5 to its clearing), the delay of a leak at address 5
// that begins just after the write started (from the sensor to its state
// message), and the same leak delay on a quiet line. Usage:
// bridge_firmware_bench [--rows] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/bridge_service.h"
#include "bridge/mqtt_client.h"
#include "firmware/package.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/json_value.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::MqttMessage;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

testsupport::JsonValue Json(const std::string& text) {
    testsupport::JsonValue v;
    std::string error;
    testsupport::JsonReader::Parse(text, v, error);
    return v;
}

bool Flooded(const MqttMessage& m) { return Json(m.payload)["sensors"][0]["code"].Int() == protocol::kSensorFlood; }

struct Figures {
    double pauseMs = -1;      // line_busy set .. cleared on address 5's diagnostics
    double leakBusyMs = -1;   // leak at 5 during the write .. its state message
    double leakQuietMs = -1;  // the same with no update
};

// The first message on `topic` from `from` on that `match` accepts, waited for
// up to `limitMs`.
std::optional<MqttMessage> After(testsupport::MqttCollector& ha, const std::string& topic, std::size_t from,
                                 bool (*match)(const MqttMessage&), std::uint32_t limitMs) {
    return ha.WaitFor(topic, limitMs, [&](const MqttMessage& m) { return match(m); }, from);
}

bool Run(testsupport::MosquittoBroker& broker, Figures& f) {
    testsupport::TempDir folder;
    testsupport::SampleFirmware fw;
    fw.length = firmware::ApplicationAreaSize;
    fw.version = 0x0205;
    folder.write("brenvolt-2.5.fenk", testsupport::PackageBytes(testsupport::SampleImage(fw)));

    sim::SimulatorConfig simConfig;
    simConfig.kind = sim::SimulatorConfig::Kind::kTcp;
    simConfig.address = 1;
    simConfig.moreAddresses = {5, 9};
    simConfig.serialNumber = 1000;
    simConfig.baud = 19200;
    sim::Simulator simulator(simConfig);
    if (!simulator.Start()) return false;

    bridge::BridgeConfig config;
    config.broker.port = broker.Port();
    config.broker.clientId = "bench";
    config.firmwareFolder = folder.path();
    bridge::LineConfig line;
    line.section = "Line1";
    line.port.type = transport::LinkSettings::kTcp;
    line.port.tcpAddress = "127.0.0.1";
    line.port.tcpPort = simulator.TcpPort();
    line.port.timeout = 200;
    line.controllers = {{1, ""}, {5, ""}, {9, ""}};
    config.lines.push_back(line);

    std::unique_ptr<bridge::MqttClient> client;
    bridge::BridgeService service(
        config, [&](const std::string& t, const std::string& p, bool r) { return client->Publish(t, p, r); },
        [](int, const std::string&) {});
    bridge::MqttSettings settings;
    settings.port = broker.Port();
    settings.clientId = "bench";
    client = std::make_unique<bridge::MqttClient>(settings);
    client->SetHandlers([&] { service.OnConnected(); },
                        [&](const std::string& t, const std::string& p, bool r) { service.OnMessage(t, p, r); }, nullptr);
    testsupport::MqttCollector ha(broker.Port(), "brenvolt/#");
    std::string error;
    if (!ha.Start() || !service.Start(error) || !client->Start(error)) return false;
    for (const std::string& pattern : service.Subscriptions()) client->Subscribe(pattern);
    if (!ha.WaitFor("brenvolt/1000/firmware", 15000) || !ha.WaitFor("brenvolt/1001/state", 15000)) return false;

    // A quiet line first.
    std::size_t mark = ha.Messages().size();
    Clock::time_point tripped = Clock::now();
    simulator.TripSensor(1, 1);
    auto seen = After(ha, "brenvolt/1001/state", mark, Flooded, 5000);
    if (!seen) return false;
    f.leakQuietMs = Ms(seen->at - tripped);
    mark = ha.Messages().size();
    simulator.ClearSensor(1, 1);
    if (!After(ha, "brenvolt/1001/state", mark, [](const MqttMessage& m) { return !Flooded(m); }, 5000)) return false;

    mark = ha.Messages().size();
    ha.Publish("brenvolt/1000/set/firmware", "install");
    const auto writing = ha.WaitFor("brenvolt/1000/firmware", 15000, [](const MqttMessage& m) {
        return Json(m.payload)["update_percentage"].Int() > 0;
    }, mark);
    if (!writing) return false;
    tripped = Clock::now();
    simulator.TripSensor(1, 1);
    const auto busy = ha.WaitFor("brenvolt/1001/diagnostics", 1000, [](const MqttMessage& m) {
        return !Json(m.payload)["line_busy"].text.empty();
    }, mark);
    const auto free = ha.WaitFor("brenvolt/1001/diagnostics", 60000, [](const MqttMessage& m) {
        return Json(m.payload)["line_busy"].type == testsupport::JsonValue::Type::kNull;
    }, mark);
    seen = After(ha, "brenvolt/1001/state", mark, Flooded, 60000);
    if (!busy || !free || !seen) return false;
    f.pauseMs = Ms(free->at - busy->at);
    f.leakBusyMs = Ms(seen->at - tripped);
    service.Stop();
    client->Stop();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    bool rows = false;  // one line for bench/run's table
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rows") rows = true;
        else {
            std::fprintf(stderr, "usage: bridge_firmware_bench [--rows] [--runs N]\n");
            return 2;
        }
    }
    testsupport::MosquittoBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "bridge_firmware_bench: no broker: %s\n", broker.Error().c_str());
        return 1;
    }
    if (!rows) {
        std::printf("full image (%u bytes) on address 1 at 19200 baud, three controllers on the line\n",
                    static_cast<unsigned>(firmware::ApplicationAreaSize));
        std::printf("%-4s %14s %22s %20s\n", "run", "line paused s", "leak at 5, update s", "leak at 5, quiet ms");
    }
    for (int r = 1; r <= runs; ++r) {
        Figures f;
        const bool ok = Run(broker, f);
        if (rows && ok)
            std::printf("row|Bridge: line paused by a full firmware update, 19200 baud|%.2f s|a leak on another "
                        "controller then waits %.2f s (quiet line: %.0f ms)\n",
                        f.pauseMs / 1000, f.leakBusyMs / 1000, f.leakQuietMs);
        else if (rows)
            std::printf("row|Bridge: line paused by a full firmware update, 19200 baud|n/a|run failed\n");
        else if (ok)
            std::printf("%-4d %14.2f %22.2f %20.0f\n", r, f.pauseMs / 1000, f.leakBusyMs / 1000, f.leakQuietMs);
        else
            std::printf("%-4d failed\n", r);
    }
    return 0;
}
