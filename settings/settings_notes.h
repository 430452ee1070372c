// Notes about the settings and data files that the user should see: a file
// that was refused or converted, a shared folder that was not used. They are
// written to standard error as they come and kept for the debug window.
#pragma once
#include <string>
#include <vector>

namespace settings {

void AddSettingsNote(const std::string& text);
const std::vector<std::string>& SettingsNotes();
void ClearSettingsNotes();  // tests

}  // namespace settings
