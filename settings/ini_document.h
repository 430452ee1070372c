// The programs' own INI reader and writer: the whole file is read once into an
// ordered model of sections and key/value pairs, every typed read and write is
// answered from memory, and the model is written back in one pass.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

class IFormBounds;

// One key line. An empty text is never stored: an empty name or value reads
// back as "not set". Texts end at a zero byte, as they do in the file.
class IniParam {
public:
    void SetName(std::string_view text);
    void SetValue(std::string_view text);
    const char* GetName() const;   // nullptr when not set
    const char* GetValue() const;  // nullptr when not set
    bool HasName(std::string_view key) const;  // ASCII case-insensitive; false without a name

private:
    std::string name_;
    std::string value_;
};

class IniSection {
public:
    explicit IniSection(std::string_view name) : name(name) {}

    std::string name;
    std::vector<std::unique_ptr<IniParam>> params;

    IniParam* FindParam(std::string_view key) const;  // first match
    IniParam* GetParam(int index) const;               // nullptr outside 0..ParamCount()-1
    void AddParam(std::unique_ptr<IniParam> param);
    int ParamCount() const;

    // These do not mark the store modified; the store's operations do.
    // A key that stands without a value ("Key=") reads as "" through ReadString
    // but as `def` through ReadInteger and ReadBool: a blanked number falls back
    // to its default rather than to 0.
    std::string ReadString(std::string_view key, std::string_view def) const;
    std::int32_t ReadInteger(std::string_view key, std::int32_t def) const;
    bool ReadBool(std::string_view key, bool def) const;
    void WriteString(std::string_view key, std::string_view value);
    void WriteInteger(std::string_view key, std::int32_t value);
    void WriteBool(std::string_view key, bool value);
};

class IniDocument {
public:
    explicit IniDocument(std::string fileName);  // loads at once
    ~IniDocument();                              // saves first when Modified
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // Larger settings files are not read, and never overwritten.
    static constexpr std::uint32_t kMaxFileSize = 1024 * 1024;

    // How the file was stored: plain bytes, UTF-8 after a byte-order mark
    // (kept on saving), or UTF-16 with a byte-order mark (read as UTF-8 and
    // saved as plain UTF-8, the original kept beside it as a backup).
    enum class TextForm { Plain, Utf8Bom, Utf16 };

    const std::string fileName;
    std::vector<std::unique_ptr<IniSection>> sections;
    bool modified = false;
    TextForm textForm = TextForm::Plain;
    // Set when the file must not be written: it was too large to read, or it
    // was UTF-16 and no backup of it could be made. Save then refuses.
    bool keepFile = false;
    // What the user should be told about the file (Russian, one line each):
    // a file refused or converted on loading, a save that failed.
    std::vector<std::string> notes;

    // Writes the whole model; true when every byte reached the disk. The bytes
    // go to a new file beside the old one, which is renamed over the old one
    // only when complete, so any failure leaves the old file as it was (and
    // Modified set). A name that is a device, a FIFO or a folder is refused.
    bool Save();

    IniSection* AddSection(std::string_view name);  // "" becomes "NONAMED"
    IniSection* GetSection(int index) const;
    IniSection* FindSection(std::string_view name) const;
    bool SectionExists(std::string_view name) const;
    int SectionCount() const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    void WriteFormBounds(std::string_view section, const IFormBounds* form);
    void ReadFormBounds(std::string_view section, IFormBounds* form) const;
    void SaveForm(const IFormBounds* form);
    void LoadForm(IFormBounds* form) const;

private:
    void Load();
    void LoadLine(std::string_view line, IniSection*& current);
    IniSection* SectionForWrite(std::string_view name);
};

// Decimal conversion shared by the store and the windows: leading white space,
// an optional sign, digits up to the first other character; 0 without a digit;
// no range check (values beyond 32 bits wrap, without undefined behaviour).
std::int32_t IniTextToInt(std::string_view text);

}  // namespace settings
