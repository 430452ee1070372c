/*
 * Reads and writes LinkSettings in an INI document and lists the serial ports present. Load and
 * Save use the program-wide store when no document is passed. Load can read any named section,
 * while Save always writes "Port". Each key read passes the field's current value as the default,
 * so absent keys leave fields alone.
 */
#include "transport/link_settings.h"

#include <algorithm>
#include <strings.h>

#include "platform/port_list.h"
#include "settings/ini_document.h"
#include "settings/ini_store.h"

namespace transport {

namespace {

constexpr char kSection[] = "Port";

// A null document falls back to the global store, which may itself be null; both callers check for
// that.
const settings::IniDocument* StoreOr(const settings::IniDocument* ini) { return ini ? ini : settings::IniFile.get(); }

}  // namespace

bool LinkSettings::Load(const settings::IniDocument* given, std::string_view section) {
    const settings::IniDocument* ini = StoreOr(given);
    if (!ini || !ini->SectionExists(section)) return false;
    comPort = ini->ReadInteger(section, "ComPort", comPort);
    timeout = static_cast<std::uint32_t>(ini->ReadInteger(section, "Timeout", static_cast<std::int32_t>(timeout)));
    tcpAddress = ini->ReadString(section, "TcpAdr", tcpAddress);
    tcpPort = static_cast<std::uint16_t>(ini->ReadInteger(section, "TcpPort", tcpPort));
    // Type is read without a range check; Describe returns "" for any value other than kCom or
    // kTcp.
    type = ini->ReadInteger(section, "Type", type);
    debug = ini->ReadBool(section, "Debug", debug);
    password = ini->ReadString(section, "Password", password);
    return true;
}

void LinkSettings::Save(settings::IniDocument* given) const {
    settings::IniDocument* ini = given ? given : settings::IniFile.get();
    if (!ini) return;
    ini->WriteInteger(kSection, "ComPort", comPort);
    ini->WriteInteger(kSection, "Timeout", static_cast<std::int32_t>(timeout));
    ini->WriteString(kSection, "TcpAdr", tcpAddress);
    ini->WriteInteger(kSection, "TcpPort", tcpPort);
    ini->WriteInteger(kSection, "Type", type);
    ini->WriteBool(kSection, "Debug", debug);
    ini->WriteString(kSection, "Password", password);
}

std::string LinkSettings::Describe() const {
    switch (type) {
        case kCom: return "COM" + std::to_string(comPort);
        case kTcp: return "TCP " + tcpAddress + ":" + std::to_string(tcpPort);
        default: return std::string();
    }
}

bool LinkSettings::EnumComPorts(std::vector<PortListItem>& list) {
    std::vector<platform::SerialPortInfo> ports;
    if (!platform::ListSerialPorts(&ports)) return false;
    std::vector<PortListItem> items;
    items.reserve(ports.size());
    for (const auto& p : ports) items.push_back({p.DisplayText(), p.number, p.description});
    // A stable sort keeps the platform's order among texts that differ only in case.
    std::stable_sort(items.begin(), items.end(), [](const PortListItem& a, const PortListItem& b) {
        return strcasecmp(a.text.c_str(), b.text.c_str()) < 0;
    });
    // `list` is assigned only after the listing succeeds, so a failure leaves it as it was.
    list = std::move(items);
    return true;
}

std::int32_t PortNumberOf(const std::string& text) {
    // Three characters or fewer give 0.
    if (text.size() <= 3) return 0;
    std::int32_t n = 0;
    // Digits are read from index 3 up to the first non-digit: "COM12 (x)" reads 1, then 2, giving
    // 12. The n < 100000 test stops the loop before int32 can overflow, so the result stays below
    // 1000000.
    for (std::size_t i = 3; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000; ++i)
        n = n * 10 + (text[i] - '0');
    return n;
}

}  // namespace transport
