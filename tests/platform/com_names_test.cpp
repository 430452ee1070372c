#include "platform/com_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_folders.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"

namespace {

// An alias folder given as a table of the numbers it holds.
platform::ComAliasLookup FakeFolder(std::map<int, std::string> entries) {
    // The table is moved into the lookup, which returns the stored path for a number it holds and
    // nullopt for any other.
    return [entries = std::move(entries)](int n) -> std::optional<std::string> {
        const auto it = entries.find(n);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ComNames, NumberToDevice) {
    // The first folder stands for the user's and the second for the machine's, so number 5,
    // present in both, shows the search order.
    const std::vector<platform::ComAliasLookup> folders = {
        FakeFolder({{5, "/u/COM5"}, {33, "/u/COM33"}}),
        FakeFolder({{5, "/etc/COM5"}, {7, "/etc/COM7"}, {200, "/etc/COM200"}}),
    };
    struct Case {
        int number;
        const char* device;
    };
    const Case cases[] = {
        {1, "/dev/ttyS0"},     {32, "/dev/ttyS31"},    {33, "/u/COM33"},  // the alias wins over the block
        {34, "/dev/ttyUSB1"},  {64, "/dev/ttyUSB31"},  {65, "/dev/ttyACM0"},
        {96, "/dev/ttyACM31"}, {97, ""},               {255, ""},
        {5, "/u/COM5"},  // the user's folder before the machine's
        {7, "/etc/COM7"},      {200, "/etc/COM200"},   {0, ""},
        {-1, ""},              {256, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ComDevicePath(c.number, folders), c.device) << c.number;
    // With no alias folders only the fixed blocks apply; for example 2 gives ttyS1.
    EXPECT_EQ(platform::ComDevicePath(2, {}), "/dev/ttyS1");
}

TEST(ComNames, FixedBlockNumbersAreTheInverseOfTheMapping) {
    for (int n = 1; n <= 96; ++n) {
        const std::string device = platform::ComDevicePath(n, {});
        // substr(5) strips the five characters "/dev/". For example, "/dev/ttyUSB7" becomes
        // "ttyUSB7", which must give back 40.
        EXPECT_EQ(platform::FixedComNumber(device.substr(5)), n) << device;
    }
    // Rejected names cover: numbers past a block's 31, a missing number, a leading zero, a minus
    // sign, and device kinds outside the three blocks. Each gives 0.
    for (const char* name : {"ttyS32", "ttyUSB32", "ttyACM99", "ttyS", "ttyS01", "ttyUSB-1", "pts/3", "ttyAMA0", ""})
        EXPECT_EQ(platform::FixedComNumber(name), 0) << name;
}

TEST(ComNames, ParseComName) {
    struct Case {
        const char* name;
        int number;  // 0: not a port name
    };
    const Case cases[] = {
        {"COM1", 1},   {"com12", 12}, {"\\\\.\\COM3", 3}, {"\\\\.\\COM255", 255}, {"COM0", 0},
        {"COM256", 0}, {"COM03", 0},  {"COM", 0},         {"COM1x", 0},           {"COM-1", 0},
        {"LPT1", 0},   {"", 0},       {"\\\\.\\", 0},     {" COM1", 0},           {"COM99999999999", 0},
    };
    for (const Case& c : cases) {
        // The number starts at -7, so a success that never wrote it would not pass by chance. On a
        // rejected name the number is not checked.
        int number = -7;
        EXPECT_EQ(platform::ParseComName(c.name, &number), c.number != 0) << c.name;
        if (c.number != 0) {
            EXPECT_EQ(number, c.number) << c.name;
        }
    }
}

TEST(ComNames, AliasFolderSeesLinksAlsoWhenTheirTargetIsMissing) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    testsupport::TempDir dir;
    dir.write("device", "");
    std::filesystem::create_symlink(dir.file("device"), dir.file("COM7"));
    // COM8 points at a missing file yet must still be found: the lookup looks at the link itself,
    // not at its target.
    std::filesystem::create_symlink(dir.file("gone"), dir.file("COM8"));
    const platform::ComAliasLookup lookup = platform::AliasFolderLookup(dir.path());
    EXPECT_EQ(lookup(7), dir.file("COM7"));
    EXPECT_EQ(lookup(8), dir.file("COM8"));  // pinned, so it must not fall through to ttyS7
    EXPECT_EQ(lookup(9), std::nullopt);
    // A missing alias folder gives nothing rather than an error.
    EXPECT_EQ(platform::AliasFolderLookup(dir.file("no-such-folder"))(7), std::nullopt);
}

TEST(ComNames, AliasFoldersAreTheUsersThenTheMachines) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    testsupport::TempDir config;
    platform::FolderRoots roots;
    roots.userConfigHome = config.path();
    // Only the user config home is overridden; the machine folder stays at its fixed place.
    platform::SetFolderRootsForTest(roots);
    EXPECT_EQ(platform::ComAliasFolders(),
              (std::vector<std::string>{config.path() + "/brenvolt/ports", "/etc/brenvolt/ports"}));

    std::filesystem::create_directories(config.file("brenvolt/ports"));
    // The link target only needs to exist; the lookup returns the link's own path, not /dev/null.
    std::filesystem::create_symlink("/dev/null", config.file("brenvolt/ports/COM150"));
    EXPECT_EQ(platform::ComDevicePath(150), config.file("brenvolt/ports/COM150"));
    EXPECT_EQ(platform::ComDevicePath(40), "/dev/ttyUSB7");
    // Restores the real roots so that later tests in the same process see them.
    platform::ClearFolderRootsForTest();
}

}  // namespace
