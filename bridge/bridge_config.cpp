/*
 * Reads the bridge's INI settings into a BridgeConfig, checking each value and stopping at the
 * first problem with one message that names the section and key. LoadBridgeConfig checks that the
 * file can be read and is not too large, then ReadBridgeConfig reads [Broker], [Bridge],
 * [Firmware] and every section named Line with a number, each line through ReadLine and
 * ReadControllers. ConfigUse changes three checks: a run fills in a default client id and checks
 * the TLS files, while a scan accepts a line without Controllers.
 */
#include "bridge/bridge_config.h"

#include <algorithm>

#include "bridge/readable_file.h"
#include "bridge/tls_files.h"
#include "platform/host_name.h"
#include "settings/ini_document.h"
#include "settings/text_decode.h"

namespace bridge {

namespace {

constexpr const char* kBroker = "Broker";

// Plain decimal digits only, min..max.
bool Number(std::string_view text, std::uint32_t min, std::uint32_t max, std::uint32_t& value) {
    // At most ten digits, so the 64-bit sum cannot overflow (9999999999 fits) before the range
    // check rejects it; signs and spaces fail, while leading zeros pass, so "007" is 7.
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
    // Only spaces and tabs are trimmed; an all-blank value gives "".
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// A value as UTF-8, whatever the editor saved: the programs' own INI files
// written on Windows hold Windows-1251, and are read the same way.
std::string Text(const settings::IniDocument& ini, std::string_view section, std::string_view key, std::string_view def) {
    return settings::DisplayText(ini.ReadString(section, key, def));
}

bool HasControl(const std::string& text) {
    // The cast keeps bytes of 0x80 and above from turning negative, so UTF-8 letters are not taken
    // for control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Why `topic` cannot be the root the bridge builds its topics on; "" when it
// can. A broker keeps topics that start with $ to itself ($SYS): what the
// bridge publishes there never reaches Home Assistant.
std::string TopicRootProblem(const std::string& topic) {
    // The checks run in order and the first that applies gives the message, e.g. "home/" fails on
    // the trailing slash.
    if (topic.empty() || topic.find_first_of("+#") != std::string::npos || topic.front() == '/' || topic.back() == '/')
        return "a topic without + and # that neither starts nor ends with /";
    if (HasControl(topic)) return "a topic without control characters";
    if (topic.front() == '$') return "a topic that does not start with $";
    return "";
}

// Why `id` cannot be the client id; "" when it can. It is one level of the
// bridge's availability topic, and the broker refuses control characters.
std::string ClientIdProblem(const std::string& id) {
    if (id.empty() || id.find_first_of("/+#") != std::string::npos) return "a name without /, + and #";
    if (HasControl(id)) return "a name without control characters";
    return "";
}

bool ReadPort(const settings::IniDocument& ini, const std::string& section, const char* key, std::uint16_t& port,
              std::string& error) {
    // A missing or blank key leaves port at the value it already holds.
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

bool ReadControllers(const settings::IniDocument& ini, LineConfig& line, std::string& error) {
    const std::string where = "[" + line.section + "] Controllers";
    const std::string text = ini.ReadString(line.section, "Controllers", "");
    // A missing or blank list is refused here, whatever the use.
    if (Trimmed(text).empty()) {
        error = where + ": the addresses of the line's controllers, e.g. 1,5,9";
        return false;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // Splits on commas: "1, 5,9" gives "1", "5" and "9"; a trailing comma gives an empty item
        // that Number rejects, so "1,5," fails.
        const std::string item = Trimmed(text.substr(from, comma == std::string::npos ? comma : comma - from));
        std::uint32_t address = 0;
        if (!Number(item, 1, 247, address)) {
            error = where + ": addresses from 1 to 247, not '" + item + "'";
            return false;
        }
        // Duplicates are compared by number, so "5,05" is refused, while the name key is built
        // from the trimmed text, so "05" reads Name05, not Name5.
        const bool twice = std::any_of(line.controllers.begin(), line.controllers.end(),
                                       [&](const ControllerConfig& c) { return c.address == address; });
        if (twice) {
            error = where + ": address " + item + " is given twice";
            return false;
        }
        ControllerConfig controller;
        controller.address = static_cast<std::uint8_t>(address);
        controller.name = Trimmed(Text(ini, line.section, "Name" + item, ""));
        line.controllers.push_back(controller);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

bool ReadLine(const settings::IniDocument& ini, LineConfig& line, std::string& error, ConfigUse use) {
    const std::string& s = line.section;
    // type starts as kNone, so unless Load sets a COM or TCP link, the Type error below is given.
    line.port.type = transport::LinkSettings::kNone;
    line.port.Load(&ini, s);
    // TcpPort replaces what Load put in tcpPort only when the key holds a valid port.
    if (!ReadPort(ini, s, "TcpPort", line.port.tcpPort, error)) return false;
    if (line.port.type == transport::LinkSettings::kCom) {
        if (line.port.comPort < 1 || line.port.comPort > 255) {
            error = "[" + s + "] ComPort: a COM port number from 1 to 255";
            return false;
        }
    } else if (line.port.type == transport::LinkSettings::kTcp) {
        if (Trimmed(line.port.tcpAddress).empty()) {
            error = "[" + s + "] TcpAdr: the gateway's address";
            return false;
        }
    } else {
        error = "[" + s + "] Type: 1 for a COM port or 2 for a TCP gateway";
        return false;
    }
    // For a scan a line without Controllers is kept with no controllers, but a list that is given
    // must still be valid.
    if (use == ConfigUse::kScan && Trimmed(ini.ReadString(s, "Controllers", "")).empty()) return true;
    return ReadControllers(ini, line, error);
}

}  // namespace

bool ReadBridgeConfig(const settings::IniDocument& ini, BridgeConfig& config, std::string& error, ConfigUse use) {
    // The reset makes the defaults come from BridgeConfig, and nothing from an earlier call
    // remains; on failure config keeps what was read so far.
    config = BridgeConfig();
    BrokerConfig& b = config.broker;
    b.host = Trimmed(ini.ReadString(kBroker, "Host", b.host));
    if (b.host.empty()) {
        error = "[Broker] Host: the broker's address";
        return false;
    }
    if (!ReadPort(ini, kBroker, "Port", b.port, error)) return false;
    b.clientId = Trimmed(Text(ini, kBroker, "ClientId", ""));
    // A scan writes the key only when the user gave one.
    if (b.clientId.empty() && use == ConfigUse::kRun) b.clientId = DefaultClientId(platform::HostName());
    // An empty id, possible only for a scan, skips the check.
    if (std::string why = b.clientId.empty() ? "" : ClientIdProblem(b.clientId); !why.empty()) {
        error = "[Broker] ClientId: " + why;
        return false;
    }
    // User and password are not trimmed, so their spaces are kept.
    b.user = Text(ini, kBroker, "User", "");
    b.password = Text(ini, kBroker, "Password", "");
    b.caFile = Trimmed(Text(ini, kBroker, "CaFile", ""));
    b.certFile = Trimmed(Text(ini, kBroker, "CertFile", ""));
    b.keyFile = Trimmed(Text(ini, kBroker, "KeyFile", ""));
    b.baseTopic = Trimmed(Text(ini, kBroker, "BaseTopic", b.baseTopic));
    b.discoveryPrefix = Trimmed(Text(ini, kBroker, "DiscoveryPrefix", b.discoveryPrefix));
    // Both roots are checked after trimming, defaults included.
    for (const auto& [key, topic] : {std::pair{"BaseTopic", &b.baseTopic}, {"DiscoveryPrefix", &b.discoveryPrefix}}) {
        if (std::string why = TopicRootProblem(*topic); !why.empty()) {
            error = std::string("[Broker] ") + key + ": " + why;
            return false;
        }
    }
    if (!CheckTlsKeys(b, error)) return false;
    // A file TLS cannot use would fail every connection attempt, for ever.
    if (use == ConfigUse::kRun && !CheckTlsFiles(b, error)) return false;

    // A missing or blank key keeps the default.
    if (const std::string days = Trimmed(ini.ReadString("Bridge", "ForgetAfterDays", "")); !days.empty()) {
        if (!Number(days, 0, 3650, config.forgetAfterDays)) {
            error = "[Bridge] ForgetAfterDays: days from 0 (never) to 3650, not '" + days + "'";
            return false;
        }
    }

    config.firmwareFolder = Trimmed(Text(ini, "Firmware", "Folder", kDefaultFirmwareFolder));

    for (int i = 0; i < ini.SectionCount(); ++i) {
        const std::string& name = ini.GetSection(i)->name;
        std::uint32_t number = 0;
        // "Line1" to "Line999" are read, and "Line01" too, since Number allows leading zeros;
        // "Line", "Line0" and "LineA" are ignored. Lines keep the INI's section order.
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
    if (const std::string why = UnreadableFileReason(path); !why.empty()) {
        error = "config file " + path + " " + why;
        return false;
    }
    const settings::IniDocument ini(path);
    // The store reads nothing of a file it will not keep in memory.
    if (ini.keepFile && ini.textForm != settings::IniDocument::TextForm::Utf16) {
        error = "config file " + path + " is larger than " + std::to_string(settings::IniDocument::kMaxFileSize / 1024) + " KB";
        return false;
    }
    if (!ReadBridgeConfig(ini, config, error, use)) {
        // The path goes first, e.g. "bridge.ini: [Broker] Host: the broker's address".
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string DefaultClientId(const std::string& hostName) {
    std::string id = "brenvolt-bridge";
    if (hostName.empty()) return id;
    id += "-";
    // e.g. host "a/b#c" gives "brenvolt-bridge-a_b_c", so the id passes ClientIdProblem's
    // character rule.
    for (char c : hostName) id += (c == '/' || c == '+' || c == '#') ? '_' : c;
    return id;
}

std::string DescribeBroker(const BrokerConfig& broker) {
    // e.g. user "u", host "h", port 8883 and a CA file give "u@h:8883 (TLS)"; only caFile decides
    // the TLS mark.
    return (broker.user.empty() ? std::string() : broker.user + "@") + broker.host + ":" +
           std::to_string(broker.port) + (broker.caFile.empty() ? "" : " (TLS)");
}

}  // namespace bridge
