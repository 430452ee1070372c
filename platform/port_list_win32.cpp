// The serial ports present on Windows: the system's serial device map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), which names every port a driver has
// made, under the COM number the system gave it.
#include "platform/port_list.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32_text.h"

namespace platform {

PortListRoots DefaultPortListRoots() { return {}; }

bool ListSerialPorts(std::vector<SerialPortInfo>* ports, const PortListRoots&) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        // No serial driver has started: no ports, which is no failure.
        ports->clear();
        return true;
    }
    std::vector<SerialPortInfo> found;
    for (DWORD index = 0; index < 1024; ++index) {
        wchar_t name[256];
        wchar_t value[256];
        DWORD nameLength = 256;
        DWORD valueBytes = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(value),
                                      &valueBytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        value[valueBytes / sizeof(wchar_t)] = L'\0';
        int number = 0;
        if (!ParseComName(WideToUtf8(value), &number)) continue;
        SerialPortInfo info;
        info.number = number;
        info.device = WideToUtf8(name);  // the driver's device, e.g. "\Device\Serial0"
        found.push_back(std::move(info));
    }
    RegCloseKey(key);
    std::sort(found.begin(), found.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return a.number < b.number;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.number == b.number; }),
                found.end());
    *ports = std::move(found);
    return true;
}

}  // namespace platform
