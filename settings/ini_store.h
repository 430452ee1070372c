// The program's one settings store and its lifetime.
#pragma once
#include <memory>
#include <string_view>

#include "settings/fast_ini_file.h"

// The program's settings store; empty before OpenIniFile and after
// CloseIniFile. Window thread only.
extern std::unique_ptr<TFastIniFile> IniFile;

// Opens DataDir + `name` as IniFile (loaded at once). A store that is
// already open is closed first, so its changes are written, not dropped.
void OpenIniFile(std::string_view name);

// Destroys IniFile, which writes the file when it holds unsaved changes.
void CloseIniFile();
