// The program-wide settings store.
#include "settings/ini_store.h"

#include <string>

#include "settings/data_dir.h"
#include "settings/settings_notes.h"

namespace settings {

std::unique_ptr<IniDocument> IniFile;

namespace {

void PassOnNotes(IniDocument& ini) {
    for (const std::string& note : ini.notes) AddSettingsNote(note);
    ini.notes.clear();
}

}  // namespace

void OpenIniFile(std::string_view name) {
    CloseIniFile();
    IniFile = std::make_unique<IniDocument>(DataDir + std::string(name));
    PassOnNotes(*IniFile);
}

void CloseIniFile() {
    if (!IniFile) return;
    // Saved here rather than by the destructor, so a failure is told.
    if (IniFile->modified && !IniFile->Save()) IniFile->modified = false;
    PassOnNotes(*IniFile);
    IniFile.reset();
}

}  // namespace settings
