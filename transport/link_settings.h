// How a program reaches the controller: link kind, COM port, TCP gateway,
// reply time-out, traffic-log switch and a stored password text; kept in the
// "Port" section of the program's settings file. Also the list of COM ports
// present on this machine, which the settings dialog offers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings { class IniDocument; }

namespace transport {


// One item of a port list: its text and the port number it stands for.
struct PortListItem {
    std::string text;  // "COM33 (/dev/ttyUSB0)"
    std::int32_t number = 0;
    std::string description;  // USB maker, product and serial number when known
};

class LinkSettings {
public:
    static constexpr std::int32_t kNone = 0;
    static constexpr std::int32_t kCom = 1;
    static constexpr std::int32_t kTcp = 2;

    // Reads the section "Port" of `ini` (the program's store by default), or
    // the same keys in `section` (the bridge's [Line1], ...). False, and
    // nothing changed, when there is no such section; a missing key keeps the
    // field's current value.
    bool Load(const settings::IniDocument* ini = nullptr, std::string_view section = "Port");
    // Writes all seven keys into "Port", in memory only; the caller saves the store.
    void Save(settings::IniDocument* ini = nullptr) const;
    void Assign(const LinkSettings& source) { *this = source; }
    // "COM3", "TCP 192.168.1.100:4001", or "" for no link.
    std::string Describe() const;
    // Fills `list` with the COM ports present, sorted by text without regard to
    // case. False, with the list unchanged, when the ports cannot be listed.
    static bool EnumComPorts(std::vector<PortListItem>& list);

    std::int32_t comPort = 1;
    std::uint32_t timeout = 200;
    std::uint16_t tcpPort = 4001;
    std::string tcpAddress = "192.168.1.100";
    std::int32_t type = kNone;
    bool debug = false;
    // Carried with the parameters and written back; nothing shows or uses it.
    std::string password = "73920584";
};

// The updater's name for the same record.

// The number after the first three characters of a port list text ("COM12 ..."
// gives 12); 0 when no number follows.
std::int32_t PortNumberOf(const std::string& text);

}  // namespace transport
