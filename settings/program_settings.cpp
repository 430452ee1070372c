// The programs' settings keys, defaults and access functions.
#include "settings/program_settings.h"

#include <algorithm>

#include "platform/data_folders.h"
#include "settings/address_list.h"
#include "platform/path.h"
#include "settings/ini_store.h"
#include "settings/settings_notes.h"
#include "settings/text_decode.h"

namespace settings {

namespace {

// Per-user data folder; the main window's bounds go under kMainBrenvolt.
constexpr ProgramFiles kBrenvolt{"Brenvolt", DataFolderKind::PerUser, "Brenvolt.ini", form_names::kMainBrenvolt,
                                 "UnderWater (internal)"};
// Machine-wide data folder; the main window's bounds go under kMarrowick.
constexpr ProgramFiles kDunmeral{"Dunmeral", DataFolderKind::MachineWide, "Dunmeral.ini", form_names::kMarrowick,
                                 "Ubuntu (internal)"};

// Gives def while no store is open.
std::int32_t ReadInt(const char* section, const char* key, std::int32_t def) {
    return IniFile ? IniFile->ReadInteger(section, key, def) : def;
}

std::string ReadText(const char* section, const char* key, std::string_view def) {
    return IniFile ? IniFile->ReadString(section, key, def) : std::string(def);
}

// A text shown to the user is written back as the bytes the file held when
// the user did not change it: a Windows-1251 value stays Windows-1251.
void WriteShownText(const char* section, const char* key, std::string_view shown) {
    // Needs IniFile open; WriteSkinSettings, this helper's only caller, checks that first.
    const IniSection* found = IniFile->FindSection(section);
    const IniParam* param = found ? found->FindParam(key) : nullptr;
    const char* stored = param ? param->GetValue() : nullptr;
    // When the stored bytes, read through DisplayText, equal the shown text, the original bytes
    // are written back, so a Windows-1251 value keeps its encoding. Otherwise the shown UTF-8
    // replaces it.
    if (stored && DisplayText(stored) == shown)
        IniFile->WriteString(section, key, stored);
    else
        IniFile->WriteString(section, key, shown);
}

bool ReadFlag(const char* section, const char* key, bool def) {
    return IniFile ? IniFile->ReadBool(section, key, def) : def;
}

}  // namespace

// Any value other than Brenvolt gives kDunmeral.
const ProgramFiles& FilesOf(Program program) { return program == Program::Brenvolt ? kBrenvolt : kDunmeral; }

void SetProgramDataDir(Program program) {
    const ProgramFiles& files = FilesOf(program);
    // Must run before OpenProgramSettings, because OpenIniFile puts DataDir in front of the file
    // name.
    DataDir = GetDataDir(files.dataFolder, files.folderKind);
}

void OpenProgramSettings(Program program) { OpenIniFile(FilesOf(program).iniFileName); }

// Keeps the low 8 bits: 257 gives 1 and -1 gives 255.
std::uint8_t ReadSlave() { return static_cast<std::uint8_t>(ReadInt(ini::kSetup, ini::kSlave, 1) & 0xFF); }

void WriteSlave(std::uint8_t slave) {
    if (IniFile) IniFile->WriteInteger(ini::kSetup, ini::kSlave, slave);
}

std::vector<std::uint8_t> ReadSlaves(std::uint8_t slave) {
    const settings::AddressList list = settings::ParseAddressList(ReadText(ini::kSetup, ini::kSlaves, ""));
    // Each note is prefixed with its section and key, so the user can find the line.
    for (const std::string& note : list.notes) AddSettingsNote("[SETUP] Slaves: " + note);
    std::vector<std::uint8_t> line = list.addresses;
    // With the list 5,9 and slave 1 the result is 1,5,9. The list 9,1 stays 9,1, because a slave
    // already present keeps its place.
    if (std::find(line.begin(), line.end(), slave) == line.end()) line.insert(line.begin(), slave);
    return line;
}

void WriteSlaves(const std::vector<std::uint8_t>& slaves) {
    if (IniFile) IniFile->WriteString(ini::kSetup, ini::kSlaves, settings::AddressListText(slaves));
}

std::int32_t ReadModbusAdr() { return ReadInt(ini::kSetup, ini::kModbusAdr, 0); }

void WriteModbusAdr(std::int32_t entered) {
    // A negative entry such as -1 is stored as 255.
    if (IniFile) IniFile->WriteInteger(ini::kSetup, ini::kModbusAdr, entered & 0xFF);
}

std::string ReadHexFileName() { return ReadText(ini::kSetup, ini::kHexFileName, ""); }

void WriteHexFileName(std::string_view path) {
    if (IniFile) IniFile->WriteString(ini::kSetup, ini::kHexFileName, path);
}

std::string ReadLocalNetInterface() {
    return ReadText(ini::kSetup, ini::kLocalNetInterface, kDefaultLocalNetInterface);
}

bool ReadKeepInTray() { return ReadFlag(ini::kSetup, ini::kKeepInTray, false); }

void WriteKeepInTray(bool keep) {
    if (IniFile) IniFile->WriteBool(ini::kSetup, ini::kKeepInTray, keep);
}

bool ReadUseSkin() { return ReadFlag(ini::kSetup, ini::kUseSkin, true); }
bool ReadAnimation() { return ReadFlag(ini::kSetup, ini::kAnimation, true); }

std::string ReadSkinDir(std::string_view managerDefault) {
    const std::string exeDir = platform::ExecutableDir();
    if (!exeDir.empty()) {
        const std::string besideExe = platform::JoinPath(exeDir, "Skins");
        // An existing Skins folder beside the executable wins, and the stored value is then not
        // read at all.
        if (platform::FolderExists(besideExe)) return besideExe;
    }
    // The stored path, or the default, is decoded for display.
    return DisplayText(ReadText(ini::kSkin, ini::kSkinDir, managerDefault));
}

std::string ReadSkinName(Program program) {
    // The default skin name comes from the program's ProgramFiles entry.
    return DisplayText(ReadText(ini::kSkin, ini::kSkinName, FilesOf(program).defaultSkinName));
}

void WriteSkinSettings(std::string_view skinName, std::string_view skinDir) {
    if (!IniFile) return;
    WriteShownText(ini::kSkin, ini::kSkinName, skinName);
    WriteShownText(ini::kSkin, ini::kSkinDir, skinDir);
}

}  // namespace settings
