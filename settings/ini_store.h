// The program's one settings store and its lifetime.
#pragma once
#include <memory>
#include <string_view>

#include "settings/ini_document.h"

namespace settings {

// The program's settings store; empty before OpenIniFile and after
// CloseIniFile. Window thread only.
extern std::unique_ptr<IniDocument> IniFile;

// Opens DataDir + `name` as IniFile (loaded at once). A store that is
// already open is closed first, so its changes are written, not dropped.
// What the store has to tell about the file goes to the settings notes.
void OpenIniFile(std::string_view name);

// Writes the file when it holds unsaved changes (a failure becomes a
// settings note), then destroys IniFile.
void CloseIniFile();

}  // namespace settings
