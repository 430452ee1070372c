#include "bridge/bridge_config.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/host_name.h"
#include "settings/fast_ini_file.h"

namespace bridge {

namespace {

constexpr const char* kBroker = "Broker";

// Plain decimal digits only, min..max.
bool Number(std::string_view text, std::uint32_t min, std::uint32_t max, std::uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v < min || v > max) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// A topic level the bridge builds on: not empty, no wildcards, no '/' at
// either end.
bool TopicRoot(const std::string& topic) {
    return !topic.empty() && topic.find_first_of("+#") == std::string::npos && topic.front() != '/' &&
           topic.back() != '/';
}

// One topic level: the client id names the bridge's availability topic.
bool TopicLevel(const std::string& text) { return !text.empty() && text.find_first_of("/+#") == std::string::npos; }

bool ReadPort(const TFastIniFile& ini, const std::string& section, const char* key, std::uint16_t& port,
              std::string& error) {
    const std::string text = Trimmed(ini.ReadString(section, key, ""));
    if (text.empty()) return true;
    std::uint32_t value = 0;
    if (!Number(text, 1, 65535, value)) {
        error = "[" + section + "] " + key + ": a port from 1 to 65535, not '" + text + "'";
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool ReadControllers(const TFastIniFile& ini, LineConfig& line, std::string& error) {
    const std::string where = "[" + line.section + "] Controllers";
    const std::string text = ini.ReadString(line.section, "Controllers", "");
    if (Trimmed(text).empty()) {
        error = where + ": the addresses of the line's controllers, e.g. 1,5,9";
        return false;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string item = Trimmed(text.substr(from, comma == std::string::npos ? comma : comma - from));
        std::uint32_t address = 0;
        if (!Number(item, 1, 247, address)) {
            error = where + ": addresses from 1 to 247, not '" + item + "'";
            return false;
        }
        const bool twice = std::any_of(line.controllers.begin(), line.controllers.end(),
                                       [&](const ControllerConfig& c) { return c.address == address; });
        if (twice) {
            error = where + ": address " + item + " is given twice";
            return false;
        }
        ControllerConfig controller;
        controller.address = static_cast<std::uint8_t>(address);
        controller.name = Trimmed(ini.ReadString(line.section, "Name" + item, ""));
        line.controllers.push_back(controller);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

bool ReadLine(const TFastIniFile& ini, LineConfig& line, std::string& error, ConfigUse use) {
    const std::string& s = line.section;
    line.port.type = SerialPort::kNone;
    line.port.Load(&ini, s);
    if (!ReadPort(ini, s, "TcpPort", line.port.tcpPort, error)) return false;
    if (line.port.type == SerialPort::kCom) {
        if (line.port.comPort < 1 || line.port.comPort > 255) {
            error = "[" + s + "] ComPort: a COM port number from 1 to 255";
            return false;
        }
    } else if (line.port.type == SerialPort::kTcp) {
        if (Trimmed(line.port.tcpAddress).empty()) {
            error = "[" + s + "] TcpAdr: the gateway's address";
            return false;
        }
    } else {
        error = "[" + s + "] Type: 1 for a COM port or 2 for a TCP gateway";
        return false;
    }
    if (use == ConfigUse::kScan && Trimmed(ini.ReadString(s, "Controllers", "")).empty()) return true;
    return ReadControllers(ini, line, error);
}

}  // namespace

bool ReadBridgeConfig(const TFastIniFile& ini, BridgeConfig& config, std::string& error, ConfigUse use) {
    config = BridgeConfig();
    BrokerConfig& b = config.broker;
    b.host = Trimmed(ini.ReadString(kBroker, "Host", b.host));
    if (b.host.empty()) {
        error = "[Broker] Host: the broker's address";
        return false;
    }
    if (!ReadPort(ini, kBroker, "Port", b.port, error)) return false;
    b.clientId = Trimmed(ini.ReadString(kBroker, "ClientId", ""));
    if (b.clientId.empty()) b.clientId = DefaultClientId(platform::HostName());
    if (!TopicLevel(b.clientId)) {
        error = "[Broker] ClientId: a name without /, + and #";
        return false;
    }
    b.user = ini.ReadString(kBroker, "User", "");
    b.password = ini.ReadString(kBroker, "Password", "");
    b.caFile = Trimmed(ini.ReadString(kBroker, "CaFile", ""));
    b.baseTopic = Trimmed(ini.ReadString(kBroker, "BaseTopic", b.baseTopic));
    b.discoveryPrefix = Trimmed(ini.ReadString(kBroker, "DiscoveryPrefix", b.discoveryPrefix));
    if (!TopicRoot(b.baseTopic)) {
        error = "[Broker] BaseTopic: a topic without + and # that neither starts nor ends with /";
        return false;
    }
    if (!TopicRoot(b.discoveryPrefix)) {
        error = "[Broker] DiscoveryPrefix: a topic without + and # that neither starts nor ends with /";
        return false;
    }

    for (int i = 0; i < ini.SectionCount(); ++i) {
        const std::string& name = ini.GetSection(i)->Name;
        std::uint32_t number = 0;
        if (name.size() <= 4 || name.compare(0, 4, "Line") != 0 || !Number(name.substr(4), 1, 999, number)) continue;
        LineConfig line;
        line.section = name;
        if (!ReadLine(ini, line, error, use)) return false;
        config.lines.push_back(std::move(line));
    }
    if (config.lines.empty()) {
        error = "no line: add a section [Line1] with Type, the link's keys and Controllers";
        return false;
    }
    return true;
}

bool LoadBridgeConfig(const std::string& path, BridgeConfig& config, std::string& error, ConfigUse use) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "config file " + path + " is missing";
        return false;
    }
    const TFastIniFile ini(path);
    if (!ReadBridgeConfig(ini, config, error, use)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string DefaultClientId(const std::string& hostName) {
    std::string id = "brenvolt-bridge";
    if (hostName.empty()) return id;
    id += "-";
    for (char c : hostName) id += (c == '/' || c == '+' || c == '#') ? '_' : c;
    return id;
}

std::string DescribeBroker(const BrokerConfig& broker) {
    return (broker.user.empty() ? std::string() : broker.user + "@") + broker.host + ":" +
           std::to_string(broker.port) + (broker.caFile.empty() ? "" : " (TLS)");
}

}  // namespace bridge
