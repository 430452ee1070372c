// Test entry: makes sure the private HOME and XDG folders that CTest points
// the test at exist, keeps serial lock files in them, then runs GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/serial_lock.h"

int main(int argc, char** argv) {
    std::error_code ec;
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        if (const char* dir = std::getenv(var); dir && *dir && std::getenv("BRENVOLT_TEST_HOME"))
            std::filesystem::create_directories(dir, ec);
    }
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && std::getenv("BRENVOLT_TEST_HOME"))
        std::filesystem::permissions(run, std::filesystem::perms::owner_all, ec);
    // Serial lock files go to the test's own folder, never to /run/lock.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && std::getenv("BRENVOLT_TEST_HOME")) {
        platform::SerialLockSettings locks;
        locks.folder = std::string(run) + "/lock";
        std::filesystem::create_directories(locks.folder, ec);
        platform::SetSerialLockSettings(locks);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
