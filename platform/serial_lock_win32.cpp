// Serial lock files on Windows: none. A COM port opens exclusively by itself,
// so every other program already sees it taken.
#include "platform/serial_lock.h"

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
SerialLockSettings g_settings;

}  // namespace

void SetSerialLockSettings(const SerialLockSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
}

SerialLockSettings GetSerialLockSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}

std::string SerialLockName(const std::string&, const SerialLockSettings&) { return {}; }

SerialLock::Outcome SerialLock::Take(const std::string&) { return Outcome::kSkipped; }

void SerialLock::Release() {}

void ReleaseSerialLocks() {}

int FlockHolderPid(const std::string&) { return 0; }

}  // namespace platform
