#include "settings/settings_notes.h"

#include <cstdio>

namespace settings {

namespace {
std::vector<std::string> g_notes;
}

void AddSettingsNote(const std::string& text) {
    // A note is a handful of lines in a program's life; a flood would mean a
    // loop gone wrong, and the first ones say what it is.
    if (g_notes.size() < 100) g_notes.push_back(text);
    std::fprintf(stderr, "%s\n", text.c_str());
}

const std::vector<std::string>& SettingsNotes() { return g_notes; }

void ClearSettingsNotes() { g_notes.clear(); }

}  // namespace settings
