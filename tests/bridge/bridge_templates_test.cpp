// The Home Assistant templates brenvolt-bridge announces, rendered by Jinja2
// against the payloads the bridge publishes for live controllers.
#include "bridge_program_fixture.h"

namespace {

using namespace bridgetest;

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
    device::JsonArray list;
    for (const auto& [tmpl, payload] : jobs) list.Push(device::JsonObject().Text("t", tmpl).Text("p", payload));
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

}  // namespace
