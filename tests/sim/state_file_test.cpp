// The state file: round trip, defaults, bad values, foreign files and the
// atomic write.
#include "sim/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "sim/flash_memory.h"
#include "support/temp_dir.h"

namespace {

// Uses each field's edge values: address 247, the 16-bit maximum 65535, zero, and the 32-bit
// maximum serial.
TEST(StateFileTest, RoundTripsEverySetting) {
    testsupport::TempDir dir;
    sim::ControllerSettings saved;
    saved.modbusAdr = 247;
    saved.motorTime = 65535;
    saved.alarmTime = 0;
    saved.sensorTime = 1;
    saved.cleanTime = 3600;
    saved.config0 = 0x8007;
    saved.serialNumber = 4294967295u;
    {
        sim::StateFile file(dir.file("state.ini"));
        sim::ControllerSettings fresh;
        // Loading a path with no file succeeds and leaves the defaults.
        ASSERT_TRUE(file.Load(fresh)) << file.LastError();
        EXPECT_EQ(fresh, sim::ControllerSettings{}) << "a missing file gives the defaults";
        ASSERT_TRUE(file.Save(saved)) << file.LastError();
    }
    sim::StateFile again(dir.file("state.ini"));
    sim::ControllerSettings loaded;
    ASSERT_TRUE(again.Load(loaded)) << again.LastError();
    EXPECT_EQ(loaded, saved);
}

// Each out-of-range or unparsable value is dropped on its own: address 0, 70000 (over 16 bits), -1
// and "12x". Only SensorTime=1500 is taken.
TEST(StateFileTest, BadValuesKeepTheirDefaults) {
    testsupport::TempDir dir;
    dir.write("state.ini",
              "[Controller]\r\nModbusAdr=0\r\nMotorTime=70000\r\nAlarmTime=-1\r\nSensorTime=1500\r\n"
              "SerialNumber=12x\r\n");
    sim::StateFile file(dir.file("state.ini"));
    sim::ControllerSettings settings;
    ASSERT_TRUE(file.Load(settings)) << file.LastError();
    sim::ControllerSettings expected;
    expected.sensorTime = 1500;
    EXPECT_EQ(settings, expected);
}

// Sections the loader does not use must survive a Save, together with their keys.
TEST(StateFileTest, KeepsSectionsItDoesNotKnow) {
    testsupport::TempDir dir;
    dir.write("state.ini", "[Notes]\r\nSize=1024\r\n[Controller]\r\nModbusAdr=3\r\n");
    sim::StateFile file(dir.file("state.ini"));
    sim::ControllerSettings settings;
    ASSERT_TRUE(file.Load(settings));
    EXPECT_EQ(settings.modbusAdr, 3);
    settings.modbusAdr = 4;
    ASSERT_TRUE(file.Save(settings));
    const std::string text = dir.read("state.ini");
    EXPECT_NE(text.find("[Notes]"), std::string::npos);
    EXPECT_NE(text.find("Size=1024"), std::string::npos);
    EXPECT_NE(text.find("ModbusAdr=4"), std::string::npos);
}

// A file without a [Controller] section fails to load, and Save then refuses to touch it, so its
// bytes stay the same.
TEST(StateFileTest, LeavesSomebodyElsesFileAlone) {
    testsupport::TempDir dir;
    const std::string foreign = "root:x:0:0:root:/root:/bin/bash\n";
    dir.write("passwd", foreign);
    sim::StateFile file(dir.file("passwd"));
    sim::ControllerSettings settings;
    EXPECT_FALSE(file.Load(settings));
    EXPECT_NE(file.LastError().find("no [Controller] section"), std::string::npos) << file.LastError();
    EXPECT_FALSE(file.Save(settings));
    EXPECT_EQ(dir.read("passwd"), foreign);

    // A directory given as the path is refused, with an error that says "folder".
    sim::StateFile folder(dir.path());
    EXPECT_FALSE(folder.Load(settings));
    EXPECT_NE(folder.LastError().find("folder"), std::string::npos);

    dir.write("empty.ini", "");
    sim::StateFile empty(dir.file("empty.ini"));
    // An empty file is accepted like a missing one.
    EXPECT_TRUE(empty.Load(settings)) << "an empty file is a new state file";
}

// The save goes through a new file renamed over the old one: a reader
// holding the old file keeps it whole, and nothing else is left behind.
TEST(StateFileTest, SaveReplacesTheFileAtomically) {
    testsupport::TempDir dir;
    const std::string path = dir.file("state.ini");
    sim::StateFile file(path);
    sim::ControllerSettings settings;
    ASSERT_TRUE(file.Load(settings));
    ASSERT_TRUE(file.Save(settings));
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string oldText = dir.read("state.ini");

    settings.cleanTime = 42;
    ASSERT_TRUE(file.Save(settings));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
#ifndef _WIN32  // Windows has no inode numbers to tell the files apart
    // A new inode shows the path now names a different file.
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced, not rewritten in place";
#endif
    EXPECT_NE(dir.read("state.ini"), oldText);
    int files = 0;
    // Counting the directory entries catches a temporary file left beside the state file.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1) << "no temporary file left";
}

TEST(StateFileTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.file("run"));
    sim::StateFile file(dir.file("run/state.ini"));
    sim::ControllerSettings settings;
    ASSERT_TRUE(file.Load(settings));
    ASSERT_TRUE(file.Save(settings));
    const std::string oldText = dir.read("run/state.ini");
    // The folder goes away under the running controller.
    std::filesystem::rename(dir.file("run"), dir.file("moved"));
    settings.cleanTime = 42;
    EXPECT_FALSE(file.Save(settings));
    EXPECT_NE(file.LastError().find("cannot write"), std::string::npos) << file.LastError();
    // The old file, reached at its new place, is unchanged.
    EXPECT_EQ(dir.read("moved/state.ini"), oldText);
}

TEST(StateFileTest, FlashRoundTripsAndErasedBlocksAreLeftOut) {
    testsupport::TempDir dir;
    const sim::ControllerSettings settings;
    sim::FlashMemory flash;
    // Installs the default application image, so the flash has both written and erased blocks to
    // save.
    flash.Install(sim::DefaultApplicationImage());
    {
        sim::StateFile file(dir.file("state.ini"));
        sim::ControllerSettings loaded;
        ASSERT_TRUE(file.Load(loaded));
        // HasFlash is false until a loaded file has a [Flash] section.
        EXPECT_FALSE(file.HasFlash()) << "a new state file: the factory firmware is the owner's choice";
        ASSERT_TRUE(file.Save(settings, &flash)) << file.LastError();
    }
    const std::string text = dir.read("state.ini");
    EXPECT_NE(text.find("[Flash]\r\n08001000=00200020"), std::string::npos) << "the first block, by its address";
    // The image is 12 KiB, 0x3000 bytes, from 08001000. The first block after it is 08004000,
    // which must not appear.
    EXPECT_EQ(text.find("08004000="), std::string::npos) << "erased blocks beyond the 12 KiB image are left out";

    sim::StateFile again(dir.file("state.ini"));
    sim::ControllerSettings loaded;
    ASSERT_TRUE(again.Load(loaded));
    ASSERT_TRUE(again.HasFlash());
    sim::FlashMemory read;
    ASSERT_TRUE(again.ReadFlash(read)) << again.LastError();
    // The flash read back must match the saved one byte for byte.
    EXPECT_TRUE(std::ranges::equal(read.Bytes(), flash.Bytes()));

    // Erased since: its blocks go from the file; an empty section is an erased flash.
    flash.Erase();
    ASSERT_TRUE(again.Save(settings, &flash));
    // After Erase, Save drops every block line but keeps the section.
    EXPECT_EQ(dir.read("state.ini").find("08001000="), std::string::npos);
    sim::StateFile third(dir.file("state.ini"));
    ASSERT_TRUE(third.Load(loaded));
    EXPECT_TRUE(third.HasFlash());
    sim::FlashMemory blank;
    // The image is installed first, so the check shows ReadFlash erases everything rather than
    // only overlaying the blocks it finds.
    blank.Install(sim::DefaultApplicationImage());
    ASSERT_TRUE(third.ReadFlash(blank));
    // Every byte erased gives the all-ones sum 0xFFFFFFFF.
    EXPECT_EQ(blank.AppSum(), 0xFFFFFFFFu);
}

TEST(StateFileTest, UnreadableFlashBlocksStayErasedAndAreReported) {
    testsupport::TempDir dir;
    // 256 hex digits make one 128-byte (0x80) block, so the block addresses step by 0x80.
    const std::string good(256, 'A');  // 128 bytes of 0xAA
    dir.write("state.ini", "[Controller]\r\nModbusAdr=3\r\n[Flash]\r\n"
                           "08001000=" + good + "\r\n"
                           "08001080=" + good.substr(2) + "\r\n"          // a byte short
                           "08001100=" + good.substr(1) + "G\r\n"         // not hex
                           "08001010=" + good + "\r\n"                    // not on a block
                           "08007C00=" + good + "\r\n"                    // past the area
                           "0800120=" + good + "\r\n"                     // a short address
                           "08001180=" + std::string(256, 'b') + "\r\n"); // lower case is fine
    sim::StateFile file(dir.file("state.ini"));
    sim::ControllerSettings settings;
    ASSERT_TRUE(file.Load(settings));
    sim::FlashMemory flash;
    // Any bad line makes ReadFlash fail, but the good blocks are still written into the flash.
    EXPECT_FALSE(file.ReadFlash(flash));
    // The error names the first bad block, 08001080.
    EXPECT_NE(file.LastError().find("08001080"), std::string::npos) << file.LastError();
    const auto bytes = flash.Bytes();
    EXPECT_EQ(bytes[0], 0xAA);
    // Offsets are counted from 08001000: 0x80 is the short block and 0x100 the non-hex one, and
    // both stay erased as 0xFF.
    EXPECT_EQ(bytes[0x80], 0xFF);
    EXPECT_EQ(bytes[0x100], 0xFF);
    // 08001180 lands at offset 0x180; "bb" parses like "BB".
    EXPECT_EQ(bytes[0x180], 0xBB);
    EXPECT_EQ(settings.modbusAdr, 3) << "the settings are read all the same";
}

}  // namespace
