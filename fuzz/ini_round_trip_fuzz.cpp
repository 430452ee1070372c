// The settings store's load and save: any file loads without harm, and what
// a save writes loads back as the very same model (sections, keys and values
// in their order), so a program that saves its settings never loses or bends
// any of them. A second save must write the same bytes as the first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "settings/ini_document.h"

namespace {

struct Param {
    std::string name, value;
    bool hasName, hasValue;
    bool operator==(const Param&) const = default;
};
struct Section {
    std::string name;
    std::vector<Param> params;
    bool operator==(const Section&) const = default;
};

std::vector<Section> Model(const settings::IniDocument& ini) {
    std::vector<Section> model;
    for (int s = 0; s < ini.SectionCount(); ++s) {
        const settings::IniSection* section = ini.GetSection(s);
        Section copy{section->name, {}};
        for (int p = 0; p < section->ParamCount(); ++p) {
            const settings::IniParam* param = section->GetParam(p);
            const char* name = param->GetName();
            const char* value = param->GetValue();
            copy.params.push_back({name ? name : "", value ? value : "", name != nullptr, value != nullptr});
        }
        model.push_back(std::move(copy));
    }
    return model;
}

// The typed reads the programs make, on every key the file has: they must
// not misbehave whatever the text (signs, overlong numbers, blanks).
void ReadEverything(const settings::IniDocument& ini) {
    for (int s = 0; s < ini.SectionCount(); ++s) {
        const settings::IniSection* section = ini.GetSection(s);
        for (int p = 0; p < section->ParamCount(); ++p) {
            const char* name = section->GetParam(p)->GetName();
            if (!name) continue;
            (void)ini.ReadString(section->name, name, "default");
            (void)ini.ReadInteger(section->name, name, -7);
            (void)ini.ReadBool(section->name, name, true);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchFolder::File("settings.ini");
    // A UTF-16 file is kept as a backup beside the saved one, and a backup is
    // never overwritten: each input starts without those of earlier inputs.
    const std::filesystem::path file(path);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ignored))
        if (entry.path().filename().string().rfind(file.filename().string() + ".utf16", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
    fuzz::WriteFile(path, data, size);

    std::vector<Section> loaded;
    {
        settings::IniDocument ini(path);
        fuzz::Check(!ini.modified, "a fresh load is marked modified");
        loaded = Model(ini);
        ReadEverything(ini);
        fuzz::Check(ini.Save(), "saving to a writable folder failed");
    }
    const std::string saved = fuzz::ReadFile(path);
    {
        settings::IniDocument ini(path);
        fuzz::Check(Model(ini) == loaded, "a saved store loads back as another model");
        fuzz::Check(ini.Save(), "saving to a writable folder failed");
    }
    fuzz::Check(fuzz::ReadFile(path) == saved, "a second save wrote other bytes");
    return 0;
}
