// What each program keeps in its settings file: the sections and keys, their
// defaults, and the reads and writes the windows make, all through IniFile.
// The connection parameters ("Port") live with the link settings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/data_dir.h"

namespace settings {

enum class Program { Brenvolt, Dunmeral };

// Where a program keeps its settings and what its main window is called.
struct ProgramFiles {
    const char* dataFolder;      // sub-folder name for GetDataDir
    DataFolderKind folderKind;
    const char* iniFileName;     // in DataDir
    const char* mainFormName;    // section of the main window's bounds
    const char* defaultSkinName;
};
const ProgramFiles& FilesOf(Program program);

// Section and key names.
namespace ini {
inline constexpr char kSetup[] = "SETUP";
inline constexpr char kSlave[] = "Slave";
inline constexpr char kSlaves[] = "Slaves";
inline constexpr char kModbusAdr[] = "ModbusAdr";
inline constexpr char kHexFileName[] = "HexFileName";
inline constexpr char kLocalNetInterface[] = "LocalNetInterface";
inline constexpr char kUseSkin[] = "UseSkin";
inline constexpr char kAnimation[] = "Animation";
inline constexpr char kSkin[] = "Skin";
inline constexpr char kSkinDir[] = "SkinDir";
inline constexpr char kSkinName[] = "SkinName";
inline constexpr char kKeepInTray[] = "KeepInTray";
}  // namespace ini

// The forms that keep their bounds; each section is named after the form.
namespace form_names {
inline constexpr char kMainBrenvolt[] = "FormMainBrenvolt";
inline constexpr char kMarrowick[] = "FormMarrowick";
inline constexpr char kSetup[] = "FormSetup";
inline constexpr char kDebug[] = "FormDebug";
inline constexpr char kMessage[] = "FormMessage";
inline constexpr char kOkDialog[] = "FormOkDialog";
inline constexpr char kInpText[] = "FormInpText";
}  // namespace form_names

inline constexpr char kDefaultLocalNetInterface[] = "0.0.0.0";

// Main window construction: DataDir for the program.
void SetProgramDataDir(Program program);
// Main window creation: the program's settings file as IniFile.
void OpenProgramSettings(Program program);

// Every read gives its default while no store is open; every write is
// dropped then. Values are not limited on reading unless said.

// Monitor: Modbus address of the polled controller, default 1; the monitor
// keeps the low 8 bits of what the file holds.
std::uint8_t ReadSlave();
void WriteSlave(std::uint8_t slave);

// Monitor: the controllers of the line, polled in one cycle ("1,5,9"). A file
// without the key (or with nothing usable in it) has the line of Slave
// alone; Slave is always on the line, first when the list lacks it. A bad
// entry is left out with a settings note.
std::vector<std::uint8_t> ReadSlaves(std::uint8_t slave);
void WriteSlaves(const std::vector<std::uint8_t>& slaves);

// Updater: address for the restart command, default 0. The entered number is
// stored as its low 8 bits (300 is kept as 44).
std::int32_t ReadModbusAdr();
void WriteModbusAdr(std::int32_t entered);

// Updater: last firmware file, default empty.
std::string ReadHexFileName();
void WriteHexFileName(std::string_view path);

// Local IPv4 address the TCP link binds, default "0.0.0.0"; never written.
std::string ReadLocalNetInterface();

// Monitor: closing the window leaves the program running in the desktop's
// notification area; default off.
bool ReadKeepInTray();
void WriteKeepInTray(bool keep);

// Skin switches, default on; read at every show, never written.
bool ReadUseSkin();
bool ReadAnimation();

// The skin texts are UTF-8 for display: a stored value that is not UTF-8 was
// written by the Windows programs and is read as Windows-1251.
// The skin folder: "Skins" beside the executable when that folder exists,
// else "SkinDir" with `managerDefault` as its default.
std::string ReadSkinDir(std::string_view managerDefault);
// The skin name, with the program's own default.
std::string ReadSkinName(Program program);
// At close: "SkinName", then "SkinDir". A value equal to what the read gave
// for display is written back as the bytes the file held.
void WriteSkinSettings(std::string_view skinName, std::string_view skinDir);

}  // namespace settings
