// Serial port listing on Linux: /dev for the devices, sysfs for whether a
// ttyS is real hardware and for the USB maker, product and serial number.
#include "platform/port_list.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// First line of a small sysfs attribute, without the trailing newline.
std::string ReadAttribute(const fs::path& file, bool* found = nullptr) {
    std::ifstream in(file);
    if (found) *found = static_cast<bool>(in);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? fs::path() : c;
}

// Asks the driver itself; only when sysfs does not tell the port type.
// Opening may raise DTR on real hardware, so sysfs is always asked first.
bool DriverKnowsPortType(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;  // held exclusively by a program: it is real
    serial_struct info{};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return known;
}

// A ttyS node exists for every port the 8250 driver reserves; most are not
// wired to anything.
bool HardwareBacked(const PortListRoots& roots, const std::string& name) {
    const fs::path sys = fs::path(roots.sysClassTty) / name;
    const fs::path device = Canonical(sys / "device");
    if (device.empty() || device.filename() == "serial8250") return false;
    bool haveType = false;
    const std::string type = ReadAttribute(sys / "type", &haveType);
    if (haveType) return !type.empty() && type != "0";
    return DriverKnowsPortType(roots.dev + "/" + name);
}

// "maker product, S/N serial" from the USB device above the tty, or empty.
std::string UsbDescription(const PortListRoots& roots, const std::string& name) {
    fs::path dir = Canonical(fs::path(roots.sysClassTty) / name / "device");
    for (int up = 0; up < 8 && !dir.empty() && dir != dir.root_path(); ++up, dir = dir.parent_path()) {
        std::error_code ec;
        if (!fs::exists(dir / "idVendor", ec)) continue;
        std::string text = ReadAttribute(dir / "manufacturer");
        const std::string product = ReadAttribute(dir / "product");
        if (!product.empty()) text += (text.empty() ? "" : " ") + product;
        if (const std::string serial = ReadAttribute(dir / "serial"); !serial.empty())
            text += (text.empty() ? "S/N " : ", S/N ") + serial;
        return text;
    }
    return {};
}

}  // namespace

PortListRoots DefaultPortListRoots() {
    PortListRoots roots;
    for (std::string& folder : ComAliasFolders()) roots.aliases.push_back(AliasFolderLookup(std::move(folder)));
    return roots;
}

bool ListSerialPorts(std::vector<SerialPortInfo>* ports, const PortListRoots& roots) {
    std::error_code ec;
    fs::directory_iterator devices(roots.dev, ec);
    if (ec) return false;

    std::map<int, SerialPortInfo> found;
    std::set<fs::path> aliasTargets;
    for (int n = kFirstComNumber; n <= kLastComNumber; ++n) {
        std::optional<std::string> alias;
        for (const ComAliasLookup& lookup : roots.aliases) {
            if (lookup && (alias = lookup(n))) break;
        }
        if (!alias) continue;
        // The number is taken even when the target is missing: no fixed
        // device may be offered under it, since opening it opens the alias.
        SerialPortInfo& info = found[n];
        info.number = n;
        info.alias = *alias;
        const fs::path target = Canonical(*alias);
        if (target.empty()) continue;
        info.device = target.string();
        info.description = UsbDescription(roots, target.filename().string());
        aliasTargets.insert(target);
    }

    for (const fs::directory_entry& entry : devices) {
        const std::string name = entry.path().filename().string();
        const int n = FixedComNumber(name);
        if (n == 0 || found.count(n)) continue;
        const fs::path device = Canonical(entry.path());
        if (device.empty() || aliasTargets.count(device)) continue;
        if (name.rfind("ttyS", 0) == 0 && !HardwareBacked(roots, name)) continue;
        SerialPortInfo info;
        info.number = n;
        info.device = roots.dev + "/" + name;
        info.description = UsbDescription(roots, name);
        found[n] = std::move(info);
    }

    std::vector<SerialPortInfo> list;
    for (auto& [n, info] : found) {
        if (!info.device.empty()) list.push_back(std::move(info));
    }
    *ports = std::move(list);
    return true;
}

}  // namespace platform
