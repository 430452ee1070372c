// The bridge's firmware folder and what the update entity shows of it: which
// files are read, the newest per board, a damaged or foreign file skipped
// with its reason, a file replaced while the bridge runs, the folder's own
// problems, the [Firmware] key, and the entity's discovery and state JSON.
#include "bridge/firmware_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/bridge_config.h"
#include "bridge/discovery.h"
#include "bridge/firmware_update.h"
#include "support/firmware_image.h"
#include "support/json_value.h"
#include "support/temp_dir.h"

namespace {

using testsupport::SampleFirmware;

std::string Package(std::uint16_t version, std::uint32_t board) {
    SampleFirmware f;
    f.version = version;
    f.hwId = board;
    return testsupport::PackageBytes(testsupport::SampleImage(f));
}

std::string Hex(std::uint16_t version, std::uint32_t board) {
    SampleFirmware f;
    f.version = version;
    f.hwId = board;
    f.complete = false;  // as a linker leaves it: the updater completes it
    return testsupport::FirmwareHex(testsupport::SampleImage(f));
}

std::string ReasonOf(const bridge::FirmwareScan& scan, const std::string& name) {
    for (const bridge::SkippedFile& f : scan.skipped)
        if (f.fileName == name) return f.reason;
    return "(not skipped)";
}

std::vector<std::string> Names(const bridge::FirmwareScan& scan) {
    std::vector<std::string> names;
    for (const bridge::FirmwarePackage& p : scan.packages) names.push_back(p.fileName);
    return names;
}

TEST(FirmwareFolderTest, NewestPerBoardAndEveryUnusableFileSkippedWithItsReason) {
    testsupport::TempDir dir;
    dir.write("fw-2.3.fenk", Package(0x0203, 7));
    dir.write("FW-2.5.HEX", Hex(0x0205, 7));
    dir.write("board9-3.0.fenk", Package(0x0300, 9));
    // Cut short while it was copied in, and something else with the name.
    dir.write("cut.fenk", Package(0x0209, 7).substr(0, 600));
    dir.write("foreign.fenk", "PK\x03\x04 an archive, not a package");
    dir.write("foreign.hex", ":10000000 not hex at all\r\n");
    // Not the bridge's: left alone without a word.
    dir.write("notes.txt", "2.5 for the kitchen");
    dir.write(".fw-2.9.fenk.part", Package(0x0209, 7));
    std::filesystem::create_directory(dir.file("old.fenk"));

    bridge::FirmwareFolder folder(dir.path());
    bridge::FirmwareScan scan = folder.Scan();
    ASSERT_EQ(scan.error, "");
    EXPECT_EQ(Names(scan), (std::vector<std::string>{"FW-2.5.HEX", "board9-3.0.fenk", "fw-2.3.fenk"}));
    ASSERT_EQ(scan.skipped.size(), 4u);
    EXPECT_NE(ReasonOf(scan, "cut.fenk").find("cut.fenk"), std::string::npos) << ReasonOf(scan, "cut.fenk");
    EXPECT_NE(ReasonOf(scan, "foreign.fenk").find("не является обновлением"), std::string::npos)
        << ReasonOf(scan, "foreign.fenk");
    EXPECT_NE(ReasonOf(scan, "foreign.hex"), "") << "a HEX file that is not HEX";
    EXPECT_EQ(ReasonOf(scan, "old.fenk"), "не обычный файл");

    std::string why;
    const bridge::FirmwarePackage* p = bridge::NewestFor(scan.packages, 7u, why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->fileName, "FW-2.5.HEX");
    EXPECT_EQ(bridge::PackageTitle(*p), "BRENVOLT 2.5");
    EXPECT_EQ(bridge::PackageSummary(*p), "FW-2.5.HEX: плата 7, STM32F030C8T6, 4096 байт");
    EXPECT_FALSE(p->plan->wire.empty());
    ASSERT_TRUE(bridge::NewestFor(scan.packages, 9u, why));
    EXPECT_EQ(bridge::NewestFor(scan.packages, 9u, why)->fileName, "board9-3.0.fenk");
    EXPECT_FALSE(bridge::NewestFor(scan.packages, 4u, why));
    EXPECT_EQ(why, "в папке нет ПО для платы 4");
    // A controller whose board no boot loader has told yet is offered
    // nothing while the folder holds two boards...
    EXPECT_FALSE(bridge::NewestFor(scan.packages, std::nullopt, why));
    EXPECT_NE(why.find("нескольких плат"), std::string::npos);

    // ...and the newest once it holds one. A package replaced by a damaged
    // copy under the same name is read again, not taken from the last scan.
    std::filesystem::remove(dir.file("board9-3.0.fenk"));
    dir.write("fw-2.3.fenk", Package(0x0203, 7).substr(0, 100) + "tail of another size");
    scan = folder.Scan();
    EXPECT_EQ(Names(scan), (std::vector<std::string>{"FW-2.5.HEX"}));
    EXPECT_NE(ReasonOf(scan, "fw-2.3.fenk"), "(not skipped)");
    p = bridge::NewestFor(scan.packages, std::nullopt, why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->fileName, "FW-2.5.HEX");
}

TEST(FirmwareFolderTest, AFolderThatCannotBeReadIsNamedAndNothingIsOffered) {
    testsupport::TempDir dir;
    dir.write("file", "x");
    struct Case {
        std::string folder;
        std::string problem;  // a part of it
    };
    const Case cases[] = {
        {"firmware", "an absolute path"},
        {"", "an absolute path"},
        {dir.file("none"), dir.file("none") + " is missing"},
        {dir.file("file"), dir.file("file") + " is not a folder"},
        {dir.path(), ""},
    };
    for (const Case& c : cases) {
        const std::string problem = bridge::FirmwareFolderProblem(c.folder);
        if (c.problem.empty()) EXPECT_EQ(problem, "") << c.folder;
        else EXPECT_NE(problem.find(c.problem), std::string::npos) << c.folder << ": " << problem;
        bridge::FirmwareFolder folder(c.folder);
        EXPECT_EQ(folder.Scan().error, problem);
    }
    std::string why;
    EXPECT_FALSE(bridge::NewestFor({}, 7u, why));
    EXPECT_EQ(why, "в папке нет файлов ПО");
}

TEST(FirmwareFolderTest, TheConfigNamesTheFolderOrNone) {
    const std::string base = "[Broker]\nHost=127.0.0.1\n[Line1]\nType=2\nTcpAdr=127.0.0.1\nTcpPort=502\nControllers=1\n";
    struct Case {
        std::string firmware;  // the [Firmware] section's text
        std::string folder;
    };
    const Case cases[] = {
        {"", bridge::kDefaultFirmwareFolder},
        {"[Firmware]\nFolder=/srv/firmware \n", "/srv/firmware"},
        {"[Firmware]\nFolder=\n", ""},
        // Read as given: the bridge runs without updates and says why.
        {"[Firmware]\nFolder=firmware\n", "firmware"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        dir.write("bridge.ini", base + c.firmware);
        bridge::BridgeConfig config;
        std::string error;
        ASSERT_TRUE(bridge::LoadBridgeConfig(dir.file("bridge.ini"), config, error)) << error;
        EXPECT_EQ(config.firmwareFolder, c.folder) << c.firmware;
    }
}

TEST(FirmwareFolderTest, TheUpdateEntityAndItsState) {
    bridge::BrokerConfig broker;
    broker.clientId = "b";
    const auto find = [](const std::vector<bridge::Message>& messages, const std::string& topic) {
        for (const bridge::Message& m : messages)
            if (m.topic == topic) return m.payload;
        return std::string();
    };
    const auto topics = bridge::FirmwareDiscoveryTopics(broker, 1001);
    ASSERT_EQ(topics.size(), 2u);
    const std::string topic = topics[0];
    EXPECT_EQ(topic, "homeassistant/update/brenvolt_1001/firmware_update/config");
    // Both are announced with a folder, neither without one.
    for (const std::string& t : topics) {
        EXPECT_EQ(find(bridge::DiscoveryMessages(broker, {1001, "", "1.4", false}), t), "") << t;
        EXPECT_NE(find(bridge::DiscoveryMessages(broker, {1001, "", "1.4", true}), t), "") << t;
    }

    testsupport::JsonValue entity;
    std::string error;
    ASSERT_TRUE(testsupport::JsonReader::Parse(find(bridge::DiscoveryMessages(broker, {1001, "", "1.4", true}), topic),
                                               entity, error))
        << error;
    EXPECT_EQ(entity["device_class"].text, "firmware");
    EXPECT_EQ(entity["state_topic"].text, "brenvolt/1001/firmware");
    EXPECT_EQ(entity["command_topic"].text, "brenvolt/1001/set/firmware");
    EXPECT_EQ(entity["payload_install"].text, bridge::kInstallPayload);
    EXPECT_EQ(entity["device"]["identifiers"][0].text, "brenvolt_1001");
    // Only the bridge's availability: the progress stays in view while the
    // controller is in its boot loader.
    ASSERT_EQ(entity["availability"].items.size(), 1u);
    EXPECT_EQ(entity["availability"][0]["topic"].text, "brenvolt/bridge/b/availability");

    bridge::FirmwareUpdateState s{"1.4", "2.5", "BRENVOLT 2.5", "FW-2.5.HEX: плата 7", true, 40, ""};
    testsupport::JsonValue v;
    ASSERT_TRUE(testsupport::JsonReader::Parse(bridge::FirmwareStatePayload(s), v, error)) << error;
    EXPECT_EQ(v["installed_version"].text, "1.4");
    EXPECT_EQ(v["latest_version"].text, "2.5");
    EXPECT_EQ(v["title"].text, "BRENVOLT 2.5");
    EXPECT_EQ(v["release_summary"].text, "FW-2.5.HEX: плата 7");
    EXPECT_TRUE(v["in_progress"].flag);
    EXPECT_EQ(v["update_percentage"].Int(), 40);
    s.inProgress = false;
    s.percentage.reset();
    testsupport::JsonValue idle;
    ASSERT_TRUE(testsupport::JsonReader::Parse(bridge::FirmwareStatePayload(s), idle, error)) << error;
    EXPECT_FALSE(idle["in_progress"].flag);
    EXPECT_EQ(idle["update_percentage"].type, testsupport::JsonValue::Type::kNull);

    for (const char* ok : {"install", " install\n"}) EXPECT_TRUE(bridge::ParseInstall(ok, error)) << ok;
    EXPECT_FALSE(bridge::ParseInstall("INSTALL", error));
    EXPECT_NE(error.find("допустимо install"), std::string::npos);
}

}  // namespace
