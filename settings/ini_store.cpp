// The program-wide settings store.
#include "settings/ini_store.h"

#include <string>

#include "settings/data_dir.h"

std::unique_ptr<TFastIniFile> IniFile;

void OpenIniFile(std::string_view name) {
    CloseIniFile();
    IniFile = std::make_unique<TFastIniFile>(DataDir + std::string(name));
}

void CloseIniFile() { IniFile.reset(); }
