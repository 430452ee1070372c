/*
 * Runs the program-level settings layer, which works on one global store per program, against
 * temporary folder roots. The fixture points every folder root into its temporary folder and
 * offers one 1920 by 1080 monitor. TearDown closes the store, clears DataDir and removes the
 * monitor source. The tests cover per-program folders and files, first-start defaults, the section
 * order a close writes, the 8-bit address rule, the Slaves line, reads from an existing file,
 * running with no store, and skin texts in a legacy encoding.
 */
#include "settings/program_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data_folders.h"
#include "settings/form_pos.h"
#include "settings/ini_store.h"
#include "settings/settings_notes.h"
#include "support/fake_form.h"
#include "support/folder_roots.h"
#include "support/temp_dir.h"

namespace {

using testsupport::FakeForm;

// Every root in a private folder; DataDir there too.
class ProgramSettings : public ::testing::Test {
protected:
    void SetUp() override {
        settings::SetMonitorSource([] { return std::vector<settings::MonitorRect>{{0, 0, 1920, 1080}}; });
    }
    void TearDown() override {
        settings::CloseIniFile();
        settings::DataDir.clear();
        settings::SetMonitorSource(nullptr);
    }

    // The settings half of the monitor's close handler, in its order.
    void CloseBrenvolt(std::uint8_t slave, const FakeForm& main, const std::string& skinDir) {
        settings::WriteSlave(slave);
        settings::SaveFormPos(&main);
        settings::WriteSkinSettings(settings::ReadSkinName(settings::Program::Brenvolt), skinDir);
        // Closing is what writes the file, and IniFile is null afterwards.
        settings::CloseIniFile();
    }

    // tmp is declared before folders, so the roots are set on an existing folder and restored
    // before that folder is deleted.
    testsupport::TempDir tmp;
    testsupport::ScopedFolderRoots folders{tmp.path()};
};

TEST_F(ProgramSettings, FilesAndFoldersPerProgram) {
    settings::SetProgramDataDir(settings::Program::Brenvolt);
    // Brenvolt's data lives under the share root and Dunmeral's under the lib root, each in a
    // folder of its own name ending in a slash.
    EXPECT_EQ(settings::DataDir, tmp.file("share/Brenvolt/"));
    settings::OpenProgramSettings(settings::Program::Brenvolt);
    ASSERT_TRUE(settings::IniFile);
    EXPECT_EQ(settings::IniFile->fileName, tmp.file("share/Brenvolt/Brenvolt.ini"));
    settings::CloseIniFile();
    EXPECT_FALSE(settings::IniFile);

    settings::SetProgramDataDir(settings::Program::Dunmeral);
    EXPECT_EQ(settings::DataDir, tmp.file("lib/Dunmeral/"));
    settings::OpenProgramSettings(settings::Program::Dunmeral);
    EXPECT_EQ(settings::IniFile->fileName, tmp.file("lib/Dunmeral/Dunmeral.ini"));
    EXPECT_STREQ(settings::FilesOf(settings::Program::Dunmeral).mainFormName, "FormMarrowick");
}

TEST_F(ProgramSettings, FirstStartGivesDefaultsAndCloseWritesThreeSectionsInOrder) {
    settings::SetProgramDataDir(settings::Program::Brenvolt);
    settings::OpenProgramSettings(settings::Program::Brenvolt);
    // On a first start the file is empty, so every read returns its default.
    EXPECT_EQ(settings::ReadSlave(), 1);
    EXPECT_EQ(settings::ReadSkinName(settings::Program::Brenvolt), "UnderWater (internal)");
    EXPECT_EQ(settings::ReadSkinDir("/opt/skins"), "/opt/skins");
    EXPECT_EQ(settings::ReadLocalNetInterface(), "0.0.0.0");
    EXPECT_TRUE(settings::ReadUseSkin());
    EXPECT_TRUE(settings::ReadAnimation());

    FakeForm main;
    main.name = "FormMainBrenvolt";
    main.left = 10;
    main.top = 20;
    main.width = 800;
    main.height = 600;
    settings::LoadFormPos(&main);  // nothing stored yet: design bounds stay
    CloseBrenvolt(settings::ReadSlave(), main, "/opt/skins");
    EXPECT_FALSE(settings::IniFile);

    const std::string written = tmp.read("share/Brenvolt/Brenvolt.ini");
    EXPECT_EQ(written,
              "[SETUP]\r\nSlave=1\r\n"
              "[FormMainBrenvolt]\r\nLeft=10\r\nTop=20\r\nWidth=800\r\nHeight=600\r\n"
              "[Skin]\r\nSkinName=UnderWater (internal)\r\nSkinDir=/opt/skins\r\n");
}

TEST_F(ProgramSettings, DunmeralDefaults) {
    settings::DataDir = tmp.file("");
    settings::OpenIniFile("Dunmeral.ini");
    EXPECT_EQ(settings::ReadSkinName(settings::Program::Dunmeral), "Ubuntu (internal)");
    EXPECT_EQ(settings::ReadModbusAdr(), 0);
    EXPECT_EQ(settings::ReadHexFileName(), "");
}

TEST_F(ProgramSettings, AddressesKeepTheirLowEightBits) {
    settings::DataDir = tmp.file("");
    settings::OpenIniFile("Dunmeral.ini");
    struct Case {
        std::int32_t entered;
        const char* stored;
    } cases[] = {{300, "44"}, {247, "247"}, {256, "0"}, {-1, "255"}};
    for (const auto& c : cases) {
        settings::WriteModbusAdr(c.entered);
        EXPECT_EQ(settings::IniFile->ReadString("SETUP", "ModbusAdr", "?"), c.stored) << c.entered;
    }
    settings::WriteModbusAdr(300);
    settings::CloseIniFile();
    EXPECT_EQ(tmp.read("Dunmeral.ini"), "[SETUP]\r\nModbusAdr=44\r\n");

    // The monitor keeps the low 8 bits of whatever the file holds.
    tmp.write("Brenvolt.ini", "[SETUP]\r\nSlave=503\r\n");
    settings::OpenIniFile("Brenvolt.ini");
    // 503 - 256 = 247.
    EXPECT_EQ(settings::ReadSlave(), 247);
    settings::IniFile->WriteString("SETUP", "Slave", "junk");
    // "junk" parses as 0, which the reader returns instead of its default 1.
    EXPECT_EQ(settings::ReadSlave(), 0);
}

// The line of the monitor: an old file without Slaves is the line of Slave
// alone; bad entries are left out with a note, and Slave is always on it.
TEST_F(ProgramSettings, SlavesListTheLineAndOldFilesKeepTheirSlave) {
    struct Case {
        const char* file;
        std::vector<std::uint8_t> line;
        std::size_t notes;
    } cases[] = {
        {"[SETUP]\r\nSlave=5\r\n", {5}, 0},
        {"[SETUP]\r\nSlave=5\r\nSlaves=1,5,9\r\n", {1, 5, 9}, 0},
        {"[SETUP]\r\nSlave=5\r\nSlaves=9, 1\r\n", {5, 9, 1}, 0},
        {"[SETUP]\r\nSlave=1\r\nSlaves=0,1,248,x9,,7,7,-3,1000\r\n", {1, 7}, 6},
        {"[SETUP]\r\nSlave=2\r\nSlaves=;;\r\n", {2}, 0},
    };
    // Slave heads the line whenever the list lacks it, as {5, 9, 1} shows. In the fourth case only
    // 1 and one 7 stay, with six notes expected for the entries left out.
    settings::DataDir = tmp.file("");
    for (const Case& c : cases) {
        // Notes accumulate across reads, so they are cleared before each case to count only that
        // case's own.
        settings::ClearSettingsNotes();
        tmp.write("Brenvolt.ini", c.file);
        settings::OpenIniFile("Brenvolt.ini");
        EXPECT_EQ(settings::ReadSlaves(settings::ReadSlave()), c.line) << c.file;
        EXPECT_EQ(settings::SettingsNotes().size(), c.notes) << c.file;
        settings::CloseIniFile();
    }
    settings::ClearSettingsNotes();

    // A found line is written beside Slave, which stays as it was.
    settings::OpenIniFile("Brenvolt.ini");
    // The file still holds the last case, Slave=2 with Slaves=;;. WriteSlaves replaces the Slaves
    // text, and Slave stays 2.
    settings::WriteSlaves({1, 5, 9});
    settings::CloseIniFile();
    EXPECT_EQ(tmp.read("Brenvolt.ini"), "[SETUP]\r\nSlave=2\r\nSlaves=1,5,9\r\n");
}

TEST_F(ProgramSettings, ValuesReadFromAnExistingFile) {
    tmp.write("Dunmeral.ini",
              "[setup]\r\nUseSkin=0\r\nAnimation=7\r\nHexFileName=/fw/Прошивка 1.hex\r\n"
              "LocalNetInterface=192.168.5.2\r\nModbusAdr=17\r\n"
              "[Skin]\r\nSkinName=Windows 10 (internal)\r\nSkinDir=/srv/skins\r\n");
    settings::DataDir = tmp.file("");
    // The section is [setup] in lower case, and lookups ignore case.
    settings::OpenIniFile("Dunmeral.ini");
    EXPECT_FALSE(settings::ReadUseSkin());
    EXPECT_TRUE(settings::ReadAnimation()) << "any non-zero number is true";
    EXPECT_EQ(settings::ReadHexFileName(), "/fw/Прошивка 1.hex");
    EXPECT_EQ(settings::ReadLocalNetInterface(), "192.168.5.2");
    EXPECT_EQ(settings::ReadModbusAdr(), 17);
    EXPECT_EQ(settings::ReadSkinName(settings::Program::Dunmeral), "Windows 10 (internal)");
    EXPECT_EQ(settings::ReadSkinDir("/default"), "/srv/skins");

    // A "Skins" folder beside the executable wins over the stored folder.
    ASSERT_TRUE(platform::CreateFolder(tmp.file("bin/Skins")));
    EXPECT_EQ(settings::ReadSkinDir("/default"), tmp.file("bin/Skins"));

    settings::WriteHexFileName("/fw/new.hex");
    EXPECT_EQ(settings::ReadHexFileName(), "/fw/new.hex");
}

TEST_F(ProgramSettings, WithoutAStoreReadsGiveDefaultsAndWritesAreDropped) {
    // With no store open, each write is dropped and each read returns its default: 1 for Slave and
    // the internal skin for Brenvolt.
    settings::CloseIniFile();
    settings::WriteSlave(9);
    settings::WriteModbusAdr(9);
    settings::WriteHexFileName("x");
    settings::WriteSkinSettings("a", "b");
    EXPECT_EQ(settings::ReadSlave(), 1);
    EXPECT_EQ(settings::ReadModbusAdr(), 0);
    EXPECT_EQ(settings::ReadHexFileName(), "");
    EXPECT_EQ(settings::ReadSkinName(settings::Program::Brenvolt), "UnderWater (internal)");
    EXPECT_TRUE(settings::ReadUseSkin());
}

TEST_F(ProgramSettings, ReopeningTheStoreWritesTheOldOneFirst) {
    settings::DataDir = tmp.file("");
    settings::OpenIniFile("a.ini");
    settings::WriteSlave(5);
    // Opening a second file first writes and closes the one already open.
    settings::OpenIniFile("b.ini");
    EXPECT_EQ(tmp.read("a.ini"), "[SETUP]\r\nSlave=5\r\n");
    EXPECT_EQ(settings::IniFile->fileName, tmp.file("b.ini"));
}

// Skin texts written by the Windows programs in Windows-1251 are shown
// decoded, and written back byte for byte when the user kept them; a changed
// value is written as the program has it.
TEST_F(ProgramSettings, Windows1251SkinTextsSurviveEveryClose) {
    settings::SetProgramDataDir(settings::Program::Brenvolt);
    // The skin texts are raw single-byte Windows-1251 bytes, which the reads return decoded.
    const std::string file = "[Skin]\r\nSkinName=\xC7\xE8\xEC\xE0\r\nSkinDir=C:\\\xD1\xEA\xE8\xED\xFB\r\n";
    tmp.write("share/Brenvolt/Brenvolt.ini", file);
    // Two rounds show that the bytes survive repeated read, write-back and close, not just the
    // first.
    for (int run = 0; run < 2; ++run) {
        settings::OpenProgramSettings(settings::Program::Brenvolt);
        EXPECT_EQ(settings::ReadSkinName(settings::Program::Brenvolt), "Зима");
        EXPECT_EQ(settings::ReadSkinDir("unused"), "C:\\Скины");
        settings::WriteSkinSettings(settings::ReadSkinName(settings::Program::Brenvolt), settings::ReadSkinDir("unused"));
        settings::CloseIniFile();
        EXPECT_EQ(tmp.read("share/Brenvolt/Brenvolt.ini"), file) << "close " << run;
    }
    settings::OpenProgramSettings(settings::Program::Brenvolt);
    // Only the name changes, and it is written as the program holds it, while the unchanged folder
    // keeps its original bytes.
    settings::WriteSkinSettings("Лето", settings::ReadSkinDir("unused"));
    settings::CloseIniFile();
    EXPECT_EQ(tmp.read("share/Brenvolt/Brenvolt.ini"), "[Skin]\r\nSkinName=Лето\r\nSkinDir=C:\\\xD1\xEA\xE8\xED\xFB\r\n");
}

}  // namespace
