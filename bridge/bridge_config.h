// brenvolt-bridge's configuration: the MQTT broker and the lines with their
// controllers, read from an INI file through the programs' settings store.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "transport/link_settings.h"

namespace settings { class IniDocument; }

namespace bridge {

inline constexpr const char* kDefaultConfigPath = "/etc/brenvolt/bridge.ini";
// Made by the package; the administrator puts the update files there.
inline constexpr const char* kDefaultFirmwareFolder = "/var/lib/brenvolt/firmware";

// [Broker]: Host, Port, ClientId, User, Password, CaFile (TLS when set),
// CertFile and KeyFile (the client's certificate, for a broker that asks for
// one), BaseTopic, DiscoveryPrefix. Texts in UTF-8, or in Windows-1251 as the
// programs' own INI files.
struct BrokerConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 1883;
    std::string clientId;  // not given: DefaultClientId of the host name (for a scan: empty)
    std::string user;
    std::string password;  // never logged nor printed
    std::string caFile;
    std::string certFile;  // both or neither, and only with caFile
    std::string keyFile;
    std::string baseTopic = "brenvolt";
    std::string discoveryPrefix = "homeassistant";
};

struct ControllerConfig {
    std::uint8_t address = 1;
    std::string name;  // NameA=..., empty when not given
    bool operator==(const ControllerConfig&) const = default;
};

// [LineN]: the keys of the programs' [Port] section (Type 1 COM, 2 TCP,
// ComPort, TcpAdr, TcpPort, Timeout), Controllers=1,5,9 and NameA=...
struct LineConfig {
    std::string section;  // "Line1"
    transport::LinkSettings port;
    std::vector<ControllerConfig> controllers;
};

struct BridgeConfig {
    BrokerConfig broker;
    std::vector<LineConfig> lines;  // in the file's order
    // [Bridge] ForgetAfterDays: a configured controller that has not answered
    // for this many days is taken out of Home Assistant at the start; 0 never.
    std::uint32_t forgetAfterDays = 0;
    // [Firmware] Folder: the update files offered to Home Assistant; empty
    // (Folder= with nothing after it) offers none. A folder that cannot be
    // read does not stop the bridge: it runs without updates and says why.
    std::string firmwareFolder = kDefaultFirmwareFolder;
};

// What the config is read for: running the bridge, or a scan that finds the
// lines' controllers (a line may then leave Controllers out).
enum class ConfigUse { kRun, kScan };

// Reads `ini`. False, with `error` naming the section and key, for a config
// the bridge cannot run with: no line, a line without a link or without
// controllers, an address outside 1..247 or given twice on a line, a port
// outside 1..65535, a topic with MQTT wildcards or control characters or
// one the broker keeps to itself ($...), a client id with either, TLS files
// that TLS cannot use (for a run only) or a client key without its
// certificate.
bool ReadBridgeConfig(const settings::IniDocument& ini, BridgeConfig& config, std::string& error,
                      ConfigUse use = ConfigUse::kRun);
// The same from a file, which must be a readable regular file.
bool LoadBridgeConfig(const std::string& path, BridgeConfig& config, std::string& error,
                      ConfigUse use = ConfigUse::kRun);

// "brenvolt-bridge-<host>": unique per machine, one topic level.
std::string DefaultClientId(const std::string& hostName);

// "user@host:port (TLS)" for logs: never the password.
std::string DescribeBroker(const BrokerConfig& broker);

}  // namespace bridge
