// Serial devices in the UUCP lock-file convention that Linux serial programs
// share (minicom, picocom, ModemManager, ...): "LCK..ttyUSB0" in the lock
// folder holds the owner's PID as ten ASCII characters and a newline, so a
// program that opens the port without any other lock still sees it taken.
#pragma once
#include <string>

namespace platform {

struct SerialLockSettings {
    std::string folder = "/run/lock";
    // Pseudo-terminals are no shared line and usually take no lock file.
    bool pseudoTerminals = false;
};

// Where lock files go; tests point it at a folder of their own.
void SetSerialLockSettings(const SerialLockSettings& settings);
SerialLockSettings GetSerialLockSettings();

// The lock file's name for a device (symbolic links followed): "LCK..ttyUSB0"
// for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3; "" when none is taken.
std::string SerialLockName(const std::string& devicePath, const SerialLockSettings& settings);

// One lock file held while a port is open.
class SerialLock {
public:
    SerialLock() = default;
    ~SerialLock() { Release(); }
    SerialLock(const SerialLock&) = delete;
    SerialLock& operator=(const SerialLock&) = delete;

    enum class Outcome {
        kTaken,    // the lock file is ours until Release
        kSkipped,  // no lock file for this device, or the folder cannot be written
        kBusy,     // a live process holds it: HolderPid
    };
    // A lock left by a process that no longer runs (or holding no PID) is
    // removed and taken over.
    Outcome Take(const std::string& devicePath);
    // Removes the lock file while it still names this process.
    void Release();
    int HolderPid() const { return holder_; }

private:
    std::string path_;
    int holder_ = 0;
};

// Removes every lock file this process holds: for a program that ends at
// once, without closing its ports.
void ReleaseSerialLocks();

// The process holding an flock on the device at `devicePath`, from
// /proc/locks (0: none found).
int FlockHolderPid(const std::string& devicePath);

}  // namespace platform
