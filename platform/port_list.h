// The serial ports present on this machine, each under the COM number that
// opens it (see platform/com_names.h).
#pragma once
#include <string>
#include <vector>

#include "platform/com_names.h"

namespace platform {

struct SerialPortInfo {
    int number = 0;           // n of COMn
    std::string device;       // the device, with an alias resolved ("/dev/ttyUSB0")
    std::string alias;        // the alias link when the number comes from one, else empty
    std::string description;  // USB maker, product and serial number when known

    std::string Name() const { return "COM" + std::to_string(number); }
    // "COM33 (/dev/ttyUSB0)": the number still reads after the first three characters.
    std::string DisplayText() const { return Name() + " (" + device + ")"; }
};

// Where the listing looks; a test points these at a fake tree.
struct PortListRoots {
    std::string dev = "/dev";
    std::string sysClassTty = "/sys/class/tty";
    std::vector<ComAliasLookup> aliases;  // most personal first
};

// The real roots with the real alias folders.
PortListRoots DefaultPortListRoots();

// Fills `ports`, ordered by number, with aliases whose target exists and with
// the ttyS, ttyUSB and ttyACM devices of the fixed blocks whose number no alias
// has taken. A ttyS must be backed by hardware: one whose driver reports an
// unknown port type or that hangs off the bare "serial8250" platform device is
// a phantom and is left out. A device already reachable through an alias is
// offered under the alias only. False, with `ports` unchanged, when the device
// folder cannot be read.
bool ListSerialPorts(std::vector<SerialPortInfo>* ports, const PortListRoots& roots = DefaultPortListRoots());

}  // namespace platform
