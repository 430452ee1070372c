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
        SetMonitorSource([] { return std::vector<MonitorRect>{{0, 0, 1920, 1080}}; });
    }
    void TearDown() override {
        CloseIniFile();
        DataDir.clear();
        SetMonitorSource(nullptr);
    }

    // The settings half of the monitor's close handler, in its order.
    void CloseBrenvolt(std::uint8_t slave, const FakeForm& main, const std::string& skinDir) {
        WriteSlave(slave);
        SaveFormPos(&main);
        WriteSkinSettings(ReadSkinName(Program::Brenvolt), skinDir);
        CloseIniFile();
    }

    testsupport::TempDir tmp;
    testsupport::ScopedFolderRoots folders{tmp.path()};
};

TEST_F(ProgramSettings, FilesAndFoldersPerProgram) {
    SetProgramDataDir(Program::Brenvolt);
    EXPECT_EQ(DataDir, tmp.file("share/Brenvolt/"));
    OpenProgramSettings(Program::Brenvolt);
    ASSERT_TRUE(IniFile);
    EXPECT_EQ(IniFile->FileName, tmp.file("share/Brenvolt/Brenvolt.ini"));
    CloseIniFile();
    EXPECT_FALSE(IniFile);

    SetProgramDataDir(Program::Dunmeral);
    EXPECT_EQ(DataDir, tmp.file("lib/Dunmeral/"));
    OpenProgramSettings(Program::Dunmeral);
    EXPECT_EQ(IniFile->FileName, tmp.file("lib/Dunmeral/Dunmeral.ini"));
    EXPECT_STREQ(FilesOf(Program::Dunmeral).mainFormName, "FormMarrowick");
}

TEST_F(ProgramSettings, FirstStartGivesDefaultsAndCloseWritesThreeSectionsInOrder) {
    SetProgramDataDir(Program::Brenvolt);
    OpenProgramSettings(Program::Brenvolt);
    EXPECT_EQ(ReadSlave(), 1);
    EXPECT_EQ(ReadSkinName(Program::Brenvolt), "UnderWater (internal)");
    EXPECT_EQ(ReadSkinDir("/opt/skins"), "/opt/skins");
    EXPECT_EQ(ReadLocalNetInterface(), "0.0.0.0");
    EXPECT_TRUE(ReadUseSkin());
    EXPECT_TRUE(ReadAnimation());

    FakeForm main;
    main.name = "FormMainBrenvolt";
    main.left = 10;
    main.top = 20;
    main.width = 800;
    main.height = 600;
    LoadFormPos(&main);  // nothing stored yet: design bounds stay
    CloseBrenvolt(ReadSlave(), main, "/opt/skins");
    EXPECT_FALSE(IniFile);

    const std::string written = tmp.read("share/Brenvolt/Brenvolt.ini");
    EXPECT_EQ(written,
              "[SETUP]\r\nSlave=1\r\n"
              "[FormMainBrenvolt]\r\nLeft=10\r\nTop=20\r\nWidth=800\r\nHeight=600\r\n"
              "[Skin]\r\nSkinName=UnderWater (internal)\r\nSkinDir=/opt/skins\r\n");
}

TEST_F(ProgramSettings, DunmeralDefaults) {
    DataDir = tmp.file("");
    OpenIniFile("Dunmeral.ini");
    EXPECT_EQ(ReadSkinName(Program::Dunmeral), "Ubuntu (internal)");
    EXPECT_EQ(ReadModbusAdr(), 0);
    EXPECT_EQ(ReadHexFileName(), "");
}

TEST_F(ProgramSettings, AddressesKeepTheirLowEightBits) {
    DataDir = tmp.file("");
    OpenIniFile("Dunmeral.ini");
    struct Case {
        std::int32_t entered;
        const char* stored;
    } cases[] = {{300, "44"}, {247, "247"}, {256, "0"}, {-1, "255"}};
    for (const auto& c : cases) {
        WriteModbusAdr(c.entered);
        EXPECT_EQ(IniFile->ReadString("SETUP", "ModbusAdr", "?"), c.stored) << c.entered;
    }
    WriteModbusAdr(300);
    CloseIniFile();
    EXPECT_EQ(tmp.read("Dunmeral.ini"), "[SETUP]\r\nModbusAdr=44\r\n");

    // The monitor keeps the low 8 bits of whatever the file holds.
    tmp.write("Brenvolt.ini", "[SETUP]\r\nSlave=503\r\n");
    OpenIniFile("Brenvolt.ini");
    EXPECT_EQ(ReadSlave(), 247);
    IniFile->WriteString("SETUP", "Slave", "junk");
    EXPECT_EQ(ReadSlave(), 0);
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
    DataDir = tmp.file("");
    for (const Case& c : cases) {
        ClearSettingsNotes();
        tmp.write("Brenvolt.ini", c.file);
        OpenIniFile("Brenvolt.ini");
        EXPECT_EQ(ReadSlaves(ReadSlave()), c.line) << c.file;
        EXPECT_EQ(SettingsNotes().size(), c.notes) << c.file;
        CloseIniFile();
    }
    ClearSettingsNotes();

    // A found line is written beside Slave, which stays as it was.
    OpenIniFile("Brenvolt.ini");
    WriteSlaves({1, 5, 9});
    CloseIniFile();
    EXPECT_EQ(tmp.read("Brenvolt.ini"), "[SETUP]\r\nSlave=2\r\nSlaves=1,5,9\r\n");
}

TEST_F(ProgramSettings, ValuesReadFromAnExistingFile) {
    tmp.write("Dunmeral.ini",
              "[setup]\r\nUseSkin=0\r\nAnimation=7\r\nHexFileName=/fw/Прошивка 1.hex\r\n"
              "LocalNetInterface=192.168.5.2\r\nModbusAdr=17\r\n"
              "[Skin]\r\nSkinName=Windows 10 (internal)\r\nSkinDir=/srv/skins\r\n");
    DataDir = tmp.file("");
    OpenIniFile("Dunmeral.ini");
    EXPECT_FALSE(ReadUseSkin());
    EXPECT_TRUE(ReadAnimation()) << "any non-zero number is true";
    EXPECT_EQ(ReadHexFileName(), "/fw/Прошивка 1.hex");
    EXPECT_EQ(ReadLocalNetInterface(), "192.168.5.2");
    EXPECT_EQ(ReadModbusAdr(), 17);
    EXPECT_EQ(ReadSkinName(Program::Dunmeral), "Windows 10 (internal)");
    EXPECT_EQ(ReadSkinDir("/default"), "/srv/skins");

    // A "Skins" folder beside the executable wins over the stored folder.
    ASSERT_TRUE(platform::CreateFolder(tmp.file("bin/Skins")));
    EXPECT_EQ(ReadSkinDir("/default"), tmp.file("bin/Skins"));

    WriteHexFileName("/fw/new.hex");
    EXPECT_EQ(ReadHexFileName(), "/fw/new.hex");
}

TEST_F(ProgramSettings, WithoutAStoreReadsGiveDefaultsAndWritesAreDropped) {
    CloseIniFile();
    WriteSlave(9);
    WriteModbusAdr(9);
    WriteHexFileName("x");
    WriteSkinSettings("a", "b");
    EXPECT_EQ(ReadSlave(), 1);
    EXPECT_EQ(ReadModbusAdr(), 0);
    EXPECT_EQ(ReadHexFileName(), "");
    EXPECT_EQ(ReadSkinName(Program::Brenvolt), "UnderWater (internal)");
    EXPECT_TRUE(ReadUseSkin());
}

TEST_F(ProgramSettings, ReopeningTheStoreWritesTheOldOneFirst) {
    DataDir = tmp.file("");
    OpenIniFile("a.ini");
    WriteSlave(5);
    OpenIniFile("b.ini");
    EXPECT_EQ(tmp.read("a.ini"), "[SETUP]\r\nSlave=5\r\n");
    EXPECT_EQ(IniFile->FileName, tmp.file("b.ini"));
}

// Skin texts written by the Windows programs in Windows-1251 are shown
// decoded, and written back byte for byte when the user kept them; a changed
// value is written as the program has it.
TEST_F(ProgramSettings, Windows1251SkinTextsSurviveEveryClose) {
    SetProgramDataDir(Program::Brenvolt);
    const std::string file = "[Skin]\r\nSkinName=\xC7\xE8\xEC\xE0\r\nSkinDir=C:\\\xD1\xEA\xE8\xED\xFB\r\n";
    tmp.write("share/Brenvolt/Brenvolt.ini", file);
    for (int run = 0; run < 2; ++run) {
        OpenProgramSettings(Program::Brenvolt);
        EXPECT_EQ(ReadSkinName(Program::Brenvolt), "Зима");
        EXPECT_EQ(ReadSkinDir("unused"), "C:\\Скины");
        WriteSkinSettings(ReadSkinName(Program::Brenvolt), ReadSkinDir("unused"));
        CloseIniFile();
        EXPECT_EQ(tmp.read("share/Brenvolt/Brenvolt.ini"), file) << "close " << run;
    }
    OpenProgramSettings(Program::Brenvolt);
    WriteSkinSettings("Лето", ReadSkinDir("unused"));
    CloseIniFile();
    EXPECT_EQ(tmp.read("share/Brenvolt/Brenvolt.ini"), "[Skin]\r\nSkinName=Лето\r\nSkinDir=C:\\\xD1\xEA\xE8\xED\xFB\r\n");
}

}  // namespace
