/*
 * Loads an INI file into memory once, turning its bytes into sections of key/value params, and
 * writes the whole model back in one pass on Save. Load reads at most kMaxFileSize + 1 bytes and
 * recognises a UTF-8 or UTF-16 byte-order mark. UTF-16 is backed up and converted to UTF-8; the
 * text is then split by ForEachLine and fed line by line to LoadLine, which opens sections and
 * appends params to the current one. Reads go through FindSection and FindParam, which match ASCII
 * case-insensitively and take the first match. Writes go through SectionForWrite, which sets
 * modified and creates a missing section. Save refuses while keepFile is set, and messages for the
 * user gather in notes instead of being shown here.
 */
#include "settings/ini_document.h"

#include <cerrno>
#include <cstdint>

#include "platform/error_text.h"
#include "platform/file.h"
#include "settings/form_bounds.h"
#include "settings/text_decode.h"

namespace settings {

namespace {

// Name given to a section whose name is empty: AddSection stores it and FindSection looks it up
// for "", so both sides agree.
constexpr std::string_view kNoName = "NONAMED";
// A line is cut after this many characters; the rest is read as the next line.
constexpr std::uint32_t kLineLength = 1024;

// Only A to Z are folded, so bytes above 0x7F, such as UTF-8 or Windows-1251 letters, compare
// exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lengths must match first, then each byte pair compares after AsciiLower: "Setup" matches
// "SETUP", but "Setup " does not.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Without a zero byte, find gives npos and substr(0, npos) keeps the whole text.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// Only spaces are trimmed, never tabs, and never below `keep` characters. With keep 1, "ab  "
// becomes "ab" but " " stays one space.
std::string_view TrimTrailingSpaces(std::string_view text, std::size_t keep) {
    while (text.size() > keep && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Params go out in model order, each line ending in CR LF. A missing name or value writes nothing
// for that part, so a key without a value comes out as "Key=". A section without params still
// writes its header.
std::string IniText(const std::vector<std::unique_ptr<IniSection>>& sections) {
    std::string text;
    for (const auto& section : sections) {
        text += '[';
        text += section->name;
        text += "]\r\n";
        for (const auto& param : section->params) {
            if (const char* name = param->GetName()) text += name;
            text += '=';
            if (const char* value = param->GetValue()) text += value;
            text += "\r\n";
        }
    }
    return text;
}

// Splits the file's text into lines the way File::ReadLine reads them: CR
// bytes dropped, LF ends a line, a line cut after kLineLength bytes with the
// rest read as the next line, and a zero byte ending the line's text.
template <typename Take>
void ForEachLine(std::string_view text, Take take) {
    std::string line;
    // Set while bytes have come since the last line was handed over. A file without a final LF
    // thus still yields its last line, while one ending in LF yields no extra line.
    bool pending = false;
    for (char c : text) {
        pending = true;
        if (c == '\r') continue;
        if (c == '\n') {
            // The c_str view stops at the first zero byte, so the bytes after it are dropped from
            // this line.
            take(std::string_view(line.c_str()));
            line.clear();
            pending = false;
            continue;
        }
        line += c;
        // CR bytes are not counted. A 1500-byte line is handed over as 1024 bytes, then 476.
        if (line.size() == kLineLength) {
            take(std::string_view(line.c_str()));
            line.clear();
            pending = false;
        }
    }
    if (pending) take(std::string_view(line.c_str()));
}

// UTF-16 text (after its byte-order mark) as UTF-8; a lone surrogate or an
// odd last byte becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    // Reads the code unit at i in the chosen byte order: bytes 0x41 0x00 give 0x0041 when
    // little-endian.
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        // A high surrogate pairs only when a full unit follows. For example, D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                // Skips the low unit here; the loop step skips the high one.
                i += 2;
            }
        }
        // Anything still in the surrogate range is a lone high or low unit.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    // Here i < size only when one odd byte is left over.
    if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
    return out;
}

// Load strips this mark, and Save puts it back while textForm is Utf8Bom.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A free name for the backup of a UTF-16 file: "X.utf16.bak", else
// "X.utf16.N.bak"; an existing backup is never overwritten.
std::string BackupName(const std::string& fileName) {
    // Tries 100 names: n 0 gives "X.utf16.bak" and n 3 gives "X.utf16.3.bak". When all are taken
    // it returns an empty name, which Load treats as a failed backup.
    for (int n = 0; n < 100; ++n) {
        const std::string name = fileName + (n == 0 ? ".utf16" : ".utf16." + std::to_string(n)) + ".bak";
        platform::File probe;
        // A name counts as free only when opening fails with ENOENT. Any other failure moves on to
        // the next number.
        if (!probe.Open(name, platform::kGenericRead, platform::kFileAttributeNormal, platform::kOpenExisting,
                        platform::kFileShareRead | platform::kFileShareWrite) &&
            probe.lastError == ENOENT)
            return name;
    }
    return {};
}

}  // namespace

std::int32_t IniTextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic wraps where a signed one would be undefined.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    // "-5" gives 0u - 5 = 4294967291, which the cast turns back into -5; "2147483648" comes out as
    // -2147483648.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// IniParam

void IniParam::SetName(std::string_view text) { name_.assign(UpToZero(text)); }
void IniParam::SetValue(std::string_view text) { value_.assign(UpToZero(text)); }
// An empty name reads as nullptr, which callers treat as not set.
const char* IniParam::GetName() const { return name_.empty() ? nullptr : name_.c_str(); }
const char* IniParam::GetValue() const { return value_.empty() ? nullptr : value_.c_str(); }
// A nameless param never matches, not even an empty key.
bool IniParam::HasName(std::string_view key) const { return !name_.empty() && SameText(name_, key); }

// IniSection

IniParam* IniSection::FindParam(std::string_view key) const {
    // Linear search, first match wins. A duplicate key from the file cannot be reached by name,
    // yet IniText still writes it back.
    for (const auto& param : params)
        if (param->HasName(key)) return param.get();
    return nullptr;
}

IniParam* IniSection::GetParam(int index) const {
    // A negative or too-large index gives nullptr rather than touching the vector.
    if (index < 0 || index >= ParamCount()) return nullptr;
    return params[static_cast<std::size_t>(index)].get();
}

void IniSection::AddParam(std::unique_ptr<IniParam> param) {
    // A null param is dropped without trace.
    if (param) params.push_back(std::move(param));
}

int IniSection::ParamCount() const { return static_cast<int>(params.size()); }

std::string IniSection::ReadString(std::string_view key, std::string_view def) const {
    const IniParam* param = FindParam(key);
    if (!param) return std::string(def);
    const char* value = param->GetValue();
    // A key that exists but has no value gives "", not def.
    return value ? std::string(value) : std::string();
}

std::int32_t IniSection::ReadInteger(std::string_view key, std::int32_t def) const {
    const IniParam* param = FindParam(key);
    const char* value = param ? param->GetValue() : nullptr;
    // A value with no leading digits, such as "abc", gives 0, not def.
    return value ? IniTextToInt(value) : def;
}

bool IniSection::ReadBool(std::string_view key, bool def) const {
    const IniParam* param = FindParam(key);
    const char* value = param ? param->GetValue() : nullptr;
    // "2" reads true; "0", "-0" and "abc" read false.
    return value ? IniTextToInt(value) != 0 : def;
}

// A missing key is appended at the end of the section. Writing "" leaves the value empty, which
// then reads as not set.
void IniSection::WriteString(std::string_view key, std::string_view value) {
    IniParam* param = FindParam(key);
    if (!param) {
        auto added = std::make_unique<IniParam>();
        added->SetName(key);
        param = added.get();
        params.push_back(std::move(added));
    }
    param->SetValue(value);
}

void IniSection::WriteInteger(std::string_view key, std::int32_t value) {
    // to_string gives plain decimal such as "-12", which IniTextToInt reads back exactly.
    WriteString(key, std::to_string(value));
}

// Stored as "1" or "0", which ReadBool reads back through IniTextToInt.
void IniSection::WriteBool(std::string_view key, bool value) { WriteString(key, value ? "1" : "0"); }

// IniDocument

IniDocument::IniDocument(std::string fileName) : fileName(std::move(fileName)) { Load(); }

IniDocument::~IniDocument() {
    // Saves only while modified; Save itself still refuses when keepFile is set.
    if (modified) Save();
}

void IniDocument::Load() {
    std::string text;
    platform::File file;
    if (file.Open(fileName, platform::kGenericRead,
                  platform::kFileFlagSequentialScan | platform::kFileAttributeNormal |
                      platform::kFileFlagSharedFolder,
                  platform::kOpenAlways, platform::kFileShareRead)) {
        // One byte more than allowed tells a file that is too large.
        text.resize(kMaxFileSize + 1);
        // One call reads up to kMaxFileSize + 1 bytes. When Open fails, text stays empty and the
        // model starts with no sections and no note.
        file.Read(text.data(), kMaxFileSize + 1);
        // lastCount is the number of bytes actually read, so the buffer shrinks to the file's
        // content.
        text.resize(file.lastCount);
        file.Close();
    }
    modified = false;
    // A file of 1048577 bytes or more is refused, and keepFile keeps Save from overwriting it.
    if (text.size() > kMaxFileSize) {
        keepFile = true;
        notes.push_back("Файл настроек " + fileName + " больше 1 МБ: не прочитан и не будет перезаписан");
        return;
    }
    // compare clamps the count, so a text shorter than the mark simply does not match.
    const auto startsWith = [&text](std::string_view mark) { return text.compare(0, mark.size(), mark) == 0; };
    if (startsWith(kUtf8Bom)) {
        textForm = TextForm::Utf8Bom;
        text.erase(0, kUtf8Bom.size());
    } else if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
        textForm = TextForm::Utf16;
        // Saving writes UTF-8, which the program that wrote UTF-16 may not
        // read: the original is kept beside it before anything is written.
        const std::string backup = BackupName(fileName);
        int error = 0;
        // The backup holds the raw bytes, mark included, written before any conversion.
        if (!backup.empty() && platform::SaveFileAtomically(backup, text, platform::kFileFlagSharedFolder, error)) {
            notes.push_back("Файл настроек " + fileName + " был в UTF-16: он будет сохранён в UTF-8, копия: " + backup);
        } else {
            keepFile = true;
            notes.push_back("Файл настроек " + fileName + " в UTF-16: не удалось сохранить копию, файл не будет перезаписан");
        }
        // substr(2) skips the mark; a first byte of 0xFE means FE FF, which is big-endian.
        text = Utf16ToUtf8(std::string_view(text).substr(2), text[0] == '\xFE');
    }
    // Stays null until the first valid header, so key lines above it are ignored.
    IniSection* current = nullptr;
    ForEachLine(text, [&](std::string_view line) { LoadLine(line, current); });
}

void IniDocument::LoadLine(std::string_view line, IniSection*& current) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Only spaces are skipped, so a line indented with a tab keeps the tab in its name.
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return;
    line.remove_prefix(start);

    if (line.front() == '[') {
        // A broken header neither opens a section nor ends the current one.
        const std::size_t close = line.find(']', 1);
        // "[]" and "[abc" are both ignored, and the previous section stays current.
        if (close == std::string_view::npos || close == 1) return;
        // Text after ']' is ignored, so "[Setup] x" opens "Setup". A repeated header adds a second
        // section of the same name, which FindSection never reaches.
        current = AddSection(line.substr(1, close - 1));
        return;
    }
    // Key lines with no section open are dropped and not written back.
    if (!current) return;
    const std::size_t eq = line.find('=');
    // Lines without '=' or starting with '=' are dropped and are not written back. A ';' line that
    // contains '=' becomes a param whose name starts with ';'.
    if (eq == std::string_view::npos || eq == 0) return;
    auto param = std::make_unique<IniParam>();
    // "Key = val" gives the name "Key". Leading spaces of the value are kept, so "Key=  a  " gives
    // "  a".
    param->SetName(TrimTrailingSpaces(line.substr(0, eq), 0));
    // The first character of a value stays even when it is a space.
    param->SetValue(TrimTrailingSpaces(line.substr(eq + 1), 1));
    current->AddParam(std::move(param));
}

bool IniDocument::Save() {
    // Refuses without touching the disk or adding a note.
    if (keepFile) return false;
    std::string bytes = IniText(sections);
    if (textForm == TextForm::Utf8Bom) bytes.insert(0, kUtf8Bom);
    int error = 0;
    if (!platform::SaveFileAtomically(fileName, bytes, platform::kFileFlagSharedFolder, error)) {
        notes.push_back("Не удалось сохранить файл настроек " + fileName + ": " + platform::SystemErrorText(error));
        return false;
    }
    // The file is now UTF-8 without a mark, and textForm follows it.
    if (textForm == TextForm::Utf16) textForm = TextForm::Plain;
    modified = false;
    return true;
}

IniSection* IniDocument::AddSection(std::string_view name) {
    // Duplicates are not checked; callers that must not duplicate go through SectionForWrite.
    sections.push_back(std::make_unique<IniSection>(name.empty() ? kNoName : name));
    return sections.back().get();
}

IniSection* IniDocument::GetSection(int index) const {
    if (index < 0 || index >= SectionCount()) return nullptr;
    return sections[static_cast<std::size_t>(index)].get();
}

IniSection* IniDocument::FindSection(std::string_view name) const {
    // Maps "" the same way AddSection does, so an unnamed section can be found.
    if (name.empty()) name = kNoName;
    for (const auto& section : sections)
        if (SameText(section->name, name)) return section.get();
    return nullptr;
}

bool IniDocument::SectionExists(std::string_view name) const { return FindSection(name) != nullptr; }

int IniDocument::SectionCount() const { return static_cast<int>(sections.size()); }

IniSection* IniDocument::SectionForWrite(std::string_view name) {
    // Set before anything changes, even when the written value equals the stored one.
    modified = true;
    IniSection* section = FindSection(name);
    return section ? section : AddSection(name);
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
    const IniSection* found = FindSection(section);
    return found ? found->ReadString(key, def) : std::string(def);
}

std::int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key,
                                       std::int32_t def) const {
    const IniSection* found = FindSection(section);
    return found ? found->ReadInteger(key, def) : def;
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool def) const {
    const IniSection* found = FindSection(section);
    return found ? found->ReadBool(key, def) : def;
}

void IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    SectionForWrite(section)->WriteString(key, value);
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    SectionForWrite(section)->WriteInteger(key, value);
}

void IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    SectionForWrite(section)->WriteBool(key, value);
}

void IniDocument::WriteFormBounds(std::string_view section, const IFormBounds* form) {
    if (!form) return;
    // The section is created and modified set even before any value is written.
    IniSection* target = SectionForWrite(section);
    target->WriteInteger("Left", form->Left());
    target->WriteInteger("Top", form->Top());
    target->WriteInteger("Width", form->Width());
    target->WriteInteger("Height", form->Height());
}

void IniDocument::ReadFormBounds(std::string_view section, IFormBounds* form) const {
    if (!form) return;
    const IniSection* source = FindSection(section);
    // "Left" marks a saved form; without it none of the four bounds is touched.
    if (!source || !source->FindParam("Left")) return;
    // Each missing key keeps the form's current value as its default.
    form->SetLeft(source->ReadInteger("Left", form->Left()));
    form->SetTop(source->ReadInteger("Top", form->Top()));
    form->SetWidth(source->ReadInteger("Width", form->Width()));
    form->SetHeight(source->ReadInteger("Height", form->Height()));
}

void IniDocument::SaveForm(const IFormBounds* form) {
    // The section is named after form->Name(); a null form is ignored.
    if (form) WriteFormBounds(form->Name(), form);
}

void IniDocument::LoadForm(IFormBounds* form) const {
    if (form) ReadFormBounds(form->Name(), form);
}

}  // namespace settings
