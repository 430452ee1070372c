/*
 * Holds an INI file in memory as sections, each holding name/value params, in file order; the
 * constructor loads it once, and Save, or the destructor when a write set Modified, writes it
 * back. Section and key lookups ignore ASCII case and return the first match, while loading keeps
 * duplicates, so reads never reach a later duplicate. Every write goes through SectionForWrite,
 * which sets Modified and creates a missing section, then updates the first matching param or
 * appends one. Save turns everything into CRLF text and replaces the file through a temporary file
 * renamed over it.
 */
#include "settings/fast_ini_file.h"

#include <cerrno>
#include <cstdint>
#include <random>

#include "settings/file.h"
#include "settings/form_bounds.h"

namespace {

// The name given to a section added with an empty name; FindSection maps an empty name to it too,
// so both sides agree.
constexpr std::string_view kNoName = "NONAMED";
// A line is cut after this many characters; the rest is read as the next line.
constexpr std::uint32_t kLineLength = 1024;

// Only A to Z are folded, with no locale involved, so other bytes, including non-ASCII ones, must
// match exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Cutting at the first NUL keeps stored names and values free of embedded NULs, which the c_str()
// readers would otherwise truncate.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// Never trims below `keep` characters: with keep 1, a value of "   " becomes " ".
std::string_view TrimTrailingSpaces(std::string_view text, std::size_t keep) {
    while (text.size() > keep && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// An empty value is written as "key=". Sections without params still get their header line.
std::string IniText(const std::vector<std::unique_ptr<TIniSection>>& sections) {
    std::string text;
    for (const auto& section : sections) {
        text += '[';
        text += section->Name;
        text += "]\r\n";
        for (const auto& param : section->Params) {
            if (const char* name = param->GetName()) text += name;
            text += '=';
            if (const char* value = param->GetValue()) text += value;
            text += "\r\n";
        }
    }
    return text;
}

// The folder whose entry must be flushed after the rename: "a.ini" gives ".", "/a.ini" gives "/",
// and "/etc/x/a.ini" gives "/etc/x".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// sizeof kChars counts the terminating NUL as well, so the top index is sizeof - 2 = 61, the last
// letter.
std::string UniqueSuffix() {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    std::string suffix(6, '0');
    for (char& c : suffix) c = kChars[pick(device)];
    return suffix;
}

// Writes `bytes` to a new file beside `fileName` and renames it over the old
// one only once it is complete and on disk, so a crash or a failure at any step
// leaves either the old file or the new one, never a mix or an empty file.
bool ReplaceFile(const std::string& fileName, const std::string& bytes) {
    // TFile::Write takes a 32-bit byte count.
    if (bytes.size() > UINT32_MAX) return false;
    TFile temp;
    std::string tempName;
    // Up to 100 random names are tried. A failure whose LastError is EEXIST counts as a name clash
    // and is retried; any other failure ends the save at once.
    for (int attempt = 0; attempt < 100 && !temp.IsValid(); ++attempt) {
        tempName = fileName + "." + UniqueSuffix();
        if (!temp.Open(tempName, platform::GENERIC_WRITE, platform::FILE_ATTRIBUTE_NORMAL,
                       platform::CREATE_NEW, platform::FILE_SHARE_READ) &&
            temp.LastError != EEXIST)
            return false;
    }
    if (!temp.IsValid()) return false;

    int error = 0;
    // Permissions first: the file must not be readable by more people than the
    // old one (it may hold a password) at any moment.
    bool ok = platform::InheritFileAccess(temp.Handle, fileName, error) &&
              temp.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())) && temp.Flush();
    // Close runs even after an earlier failure so the handle is released, and a failing Close also
    // fails the save.
    ok = temp.Close() && ok;
    // When any step fails, the temporary file is removed and the old file is left untouched.
    if (ok) ok = platform::RenameFile(tempName, fileName, error);
    if (!ok) {
        platform::RemoveFile(tempName, error);
        return false;
    }
    // Flushing the folder makes the rename itself reach the disk. A false result here means the
    // new file is already in place.
    return platform::FlushFolder(FolderOf(fileName), error);
}

}  // namespace

// Works like atoi: skips leading space and \t..\r, takes an optional sign, and reads digits up to
// the first non-digit. No digits gives 0, and overflow wraps modulo 2^32. For example, "  -12abc"
// gives -12 and "4294967295" gives -1.
std::int32_t IniTextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic wraps where a signed one would be undefined.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// TIniParam

void TIniParam::SetName(std::string_view text) { Name.assign(UpToZero(text)); }
void TIniParam::SetValue(std::string_view text) { Value.assign(UpToZero(text)); }
// Empty text comes back as nullptr, which the readers below take as "no value".
const char* TIniParam::GetName() const { return Name.empty() ? nullptr : Name.c_str(); }
const char* TIniParam::GetValue() const { return Value.empty() ? nullptr : Value.c_str(); }
// An empty name never matches, not even an empty key.
bool TIniParam::HasName(std::string_view key) const { return !Name.empty() && SameText(Name, key); }

// TIniSection

TIniParam* TIniSection::FindParam(std::string_view key) const {
    for (const auto& param : Params)
        if (param->HasName(key)) return param.get();
    return nullptr;
}

TIniParam* TIniSection::GetParam(int index) const {
    if (index < 0 || index >= ParamCount()) return nullptr;
    return Params[static_cast<std::size_t>(index)].get();
}

// Duplicates are not checked, so loading keeps every line in file order.
void TIniSection::AddParam(std::unique_ptr<TIniParam> param) {
    if (param) Params.push_back(std::move(param));
}

int TIniSection::ParamCount() const { return static_cast<int>(Params.size()); }

// A key with an empty value gives an empty string here, not `def`, whereas ReadInteger and
// ReadBool fall back to `def` for it.
std::string TIniSection::ReadString(std::string_view key, std::string_view def) const {
    const TIniParam* param = FindParam(key);
    if (!param) return std::string(def);
    const char* value = param->GetValue();
    return value ? std::string(value) : std::string();
}

std::int32_t TIniSection::ReadInteger(std::string_view key, std::int32_t def) const {
    const TIniParam* param = FindParam(key);
    const char* value = param ? param->GetValue() : nullptr;
    return value ? IniTextToInt(value) : def;
}

// Any text that parses to a nonzero integer is true; "yes" parses to 0 and so reads as false.
bool TIniSection::ReadBool(std::string_view key, bool def) const {
    const TIniParam* param = FindParam(key);
    const char* value = param ? param->GetValue() : nullptr;
    return value ? IniTextToInt(value) != 0 : def;
}

// Only the first param with this name is updated. A new param is appended at the end of the
// section, so it is saved after the existing ones.
void TIniSection::WriteString(std::string_view key, std::string_view value) {
    TIniParam* param = FindParam(key);
    if (!param) {
        auto added = std::make_unique<TIniParam>();
        added->SetName(key);
        param = added.get();
        Params.push_back(std::move(added));
    }
    param->SetValue(value);
}

void TIniSection::WriteInteger(std::string_view key, std::int32_t value) {
    WriteString(key, std::to_string(value));
}

void TIniSection::WriteBool(std::string_view key, bool value) { WriteString(key, value ? "1" : "0"); }

// TFastIniFile

TFastIniFile::TFastIniFile(std::string fileName) : FileName(std::move(fileName)) { Load(); }

TFastIniFile::~TFastIniFile() {
    if (Modified) Save();
}

// New sections are appended without clearing the existing ones; the constructor calls this on an
// empty object. A file that cannot be opened leaves no sections.
void TFastIniFile::Load() {
    TFile file;
    if (file.Open(FileName, platform::GENERIC_READ,
                  platform::FILE_FLAG_SEQUENTIAL_SCAN | platform::FILE_ATTRIBUTE_NORMAL,
                  platform::OPEN_ALWAYS, platform::FILE_SHARE_READ)) {
        char line[kLineLength + 1];
        TIniSection* current = nullptr;
        // Each successful call consumes at least one byte, so this ends with the file.
        while (file.ReadLine(line, sizeof line)) LoadLine(line, current);
        file.Close();
    }
    // Loading is not a change, so a destructor that follows a plain load does not rewrite the
    // file.
    Modified = false;
}

// Leading spaces of a line and trailing spaces of a name are removed. For example, "  Port = 5 "
// gives name "Port" and value " 5", which IniTextToInt still reads as 5. Lines before the first
// section, lines without '=' and lines starting with '=' are dropped.
void TFastIniFile::LoadLine(std::string_view line, TIniSection*& current) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return;
    line.remove_prefix(start);

    if (line.front() == '[') {
        // A broken header neither opens a section nor ends the current one.
        const std::size_t close = line.find(']', 1);
        // "[]" and a '[' without ']' are ignored, and any text after ']' is dropped. The name is
        // not trimmed, so "[ A ]" names a section " A ".
        if (close == std::string_view::npos || close == 1) return;
        // A repeated header makes a second section. Its params are kept and saved, but FindSection
        // returns the first section, so reads never see them.
        current = AddSection(line.substr(1, close - 1));
        return;
    }
    if (!current) return;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    auto param = std::make_unique<TIniParam>();
    param->SetName(TrimTrailingSpaces(line.substr(0, eq), 0));
    // The first character of a value stays even when it is a space.
    param->SetValue(TrimTrailingSpaces(line.substr(eq + 1), 1));
    current->AddParam(std::move(param));
}

// On failure Modified stays true, so the destructor tries to save again.
bool TFastIniFile::Save() {
    if (!ReplaceFile(FileName, IniText(Sections))) return false;
    Modified = false;
    return true;
}

TIniSection* TFastIniFile::AddSection(std::string_view name) {
    Sections.push_back(std::make_unique<TIniSection>(name.empty() ? kNoName : name));
    return Sections.back().get();
}

TIniSection* TFastIniFile::GetSection(int index) const {
    if (index < 0 || index >= SectionCount()) return nullptr;
    return Sections[static_cast<std::size_t>(index)].get();
}

TIniSection* TFastIniFile::FindSection(std::string_view name) const {
    if (name.empty()) name = kNoName;
    for (const auto& section : Sections)
        if (SameText(section->Name, name)) return section.get();
    return nullptr;
}

bool TFastIniFile::SectionExists(std::string_view name) const { return FindSection(name) != nullptr; }

int TFastIniFile::SectionCount() const { return static_cast<int>(Sections.size()); }

// Modified is set even when the write that follows stores a value equal to the old one.
TIniSection* TFastIniFile::SectionForWrite(std::string_view name) {
    Modified = true;
    TIniSection* section = FindSection(name);
    return section ? section : AddSection(name);
}

std::string TFastIniFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
    const TIniSection* found = FindSection(section);
    return found ? found->ReadString(key, def) : std::string(def);
}

std::int32_t TFastIniFile::ReadInteger(std::string_view section, std::string_view key,
                                       std::int32_t def) const {
    const TIniSection* found = FindSection(section);
    return found ? found->ReadInteger(key, def) : def;
}

bool TFastIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    const TIniSection* found = FindSection(section);
    return found ? found->ReadBool(key, def) : def;
}

void TFastIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    SectionForWrite(section)->WriteString(key, value);
}

void TFastIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    SectionForWrite(section)->WriteInteger(key, value);
}

void TFastIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    SectionForWrite(section)->WriteBool(key, value);
}

void TFastIniFile::WriteFormBounds(std::string_view section, const IFormBounds* form) {
    if (!form) return;
    TIniSection* target = SectionForWrite(section);
    target->WriteInteger("Left", form->Left());
    target->WriteInteger("Top", form->Top());
    target->WriteInteger("Width", form->Width());
    target->WriteInteger("Height", form->Height());
}

void TFastIniFile::ReadFormBounds(std::string_view section, IFormBounds* form) const {
    if (!form) return;
    const TIniSection* source = FindSection(section);
    // Without "Left" the form is left as it is, even when other keys are present. When "Left"
    // exists, each missing key keeps the form's current value.
    if (!source || !source->FindParam("Left")) return;
    form->SetLeft(source->ReadInteger("Left", form->Left()));
    form->SetTop(source->ReadInteger("Top", form->Top()));
    form->SetWidth(source->ReadInteger("Width", form->Width()));
    form->SetHeight(source->ReadInteger("Height", form->Height()));
}

// The section is named after the form's component name, which LoadForm reads back.
void TFastIniFile::SaveForm(const IFormBounds* form) {
    if (form) WriteFormBounds(form->Name(), form);
}

void TFastIniFile::LoadForm(IFormBounds* form) const {
    if (form) ReadFormBounds(form->Name(), form);
}
