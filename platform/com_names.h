// COM port numbers and the Linux devices they name. Settings keep a port as
// the classic number n of COMn; an alias link named COMn in the user's or the
// machine's alias folder pins a number to any device, otherwise fixed blocks
// give COM1-32 = ttyS0-31, COM33-64 = ttyUSB0-31, COM65-96 = ttyACM0-31.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr int kFirstComNumber = 1;
constexpr int kLastComNumber = 255;

// One alias folder: the path of its entry named COMn when there is one.
using ComAliasLookup = std::function<std::optional<std::string>(int number)>;

// The device to open for COMn. The alias folders are asked in order; the first
// one holding COMn wins even when its target is missing, so a pinned number
// never falls through to some other device. Empty when the number names no
// device: outside 1..255, or above the fixed blocks without an alias.
std::string ComDevicePath(int number, std::span<const ComAliasLookup> aliases);

// The same with the real alias folders (ComAliasFolders).
std::string ComDevicePath(int number);

// The device COMn stands for as a user knows it: an alias resolved to the
// device it names ("/dev/ttyUSB0"), or its target as written while that is
// missing ("/dev/serial/by-id/..."); else the fixed-block device. Empty when
// the number names no device.
std::string ComDeviceShownPath(int number);

// The alias folders, most personal first: <user config home>/brenvolt/ports,
// then /etc/brenvolt/ports.
std::vector<std::string> ComAliasFolders();

// Looks for an entry named COMn (usually a symbolic link) in `folder`.
ComAliasLookup AliasFolderLookup(std::string folder);

// The number a fixed-block device name stands for ("ttyUSB0" -> 33), 0 when
// the name is not one of the blocks (ttyS32, ttyUSB1x, pts/3, ...).
int FixedComNumber(std::string_view deviceName);

// "COM3", "com3" or "\\.\COM3" -> 3. False for anything else, for numbers
// outside 1..255 and for leading zeros (COM03 is not a port name).
bool ParseComName(std::string_view name, int* number);

}  // namespace platform
