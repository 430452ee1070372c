// The stand-in controller's state file.
#include "sim/state_file.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "settings/ini_document.h"
#include "sim/decimal_text.h"
#include "sim/flash_memory.h"

namespace sim {

namespace {

// Section names for unit 0. UnitSection derives the names of the other units from these.
constexpr const char* kSection = "Controller";
constexpr const char* kFlashSection = "Flash";

// [Controller], [Controller2], ...: unit 0 keeps the single controller's name.
std::string UnitSection(const char* name, int unit) {
    // Example: UnitSection("Controller", 0) gives "Controller", unit 1 gives "Controller2" and
    // unit 2 gives "Controller3". The suffix is one above the unit index.
    return unit == 0 ? std::string(name) : name + std::to_string(unit + 1);
}
// Flash is stored and restored in blocks of this size, so each stored value is 2 * 128 = 256 hex
// digits.
constexpr std::size_t kFlashBlock = 128;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns the value of one hex digit and accepts either case. It returns -1 for any other
// character, so ParseHex can refuse the whole text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly `out.size()` bytes as 2 hex digits each; false for anything else.
bool ParseHex(std::string_view text, std::span<std::uint8_t> out) {
    // Example: a 4-byte address needs exactly 8 characters. Text of 7 or 9 characters is refused
    // before any digit is examined.
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // Bytes are stored as soon as their digits check out, so a false return can leave `out`
        // partly filled. ReadFlash uses the buffers only after a true return.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// Writes uppercase hex, two digits per byte, high nibble first. For example, {0x08, 0x00} gives
// "0800", which ParseHex reads back.
std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    return text;
}

// One numeric setting: its INI key, the ControllerSettings member reached through a
// pointer-to-member, and the inclusive range Load accepts.
struct Key {
    const char* name;
    std::uint16_t ControllerSettings::*field;
    std::int32_t min;
    std::int32_t max;
};

// ReadSettings and Save both use this table, so they always agree on the keys. Only ModbusAdr has
// a narrower range (1..247); the rest accept any 16-bit value.
constexpr Key kKeys[] = {
    {"ModbusAdr", &ControllerSettings::modbusAdr, 1, 247},
    {"MotorTime", &ControllerSettings::motorTime, 0, 65535},
    {"AlarmTime", &ControllerSettings::alarmTime, 0, 65535},
    {"SensorTime", &ControllerSettings::sensorTime, 0, 65535},
    {"CleanTime", &ControllerSettings::cleanTime, 0, 65535},
    {"Config0", &ControllerSettings::config0, 0, 65535},
};

void ReadSettings(settings::IniDocument& ini, const std::string& section, ControllerSettings& settings) {
    // A missing section leaves every field exactly as the caller set it.
    if (!ini.SectionExists(section.c_str())) return;
    for (const Key& key : kKeys) {
        // The field's current value serves as the default, so a missing key changes nothing. An
        // out-of-range value such as ModbusAdr=0 or ModbusAdr=300 is dropped, and the field keeps
        // its value.
        const std::int32_t value = ini.ReadInteger(section.c_str(), key.name, settings.*key.field);
        if (value >= key.min && value <= key.max) settings.*key.field = static_cast<std::uint16_t>(value);
    }
    std::uint64_t serial = 0;
    // SerialNumber is parsed as decimal text limited to 0..UINT32_MAX. A missing, empty or
    // too-large value leaves serialNumber unchanged.
    if (ParseDecimal(ini.ReadString(section.c_str(), "SerialNumber", ""), 0, UINT32_MAX, serial))
        settings.serialNumber = static_cast<std::uint32_t>(serial);
}

}  // namespace

StateFile::StateFile(std::string path) : path_(std::move(path)) {}

StateFile::~StateFile() = default;

bool StateFile::Load(ControllerSettings& settings, int unit) {
    // Units above 0 reuse the document that unit 0 loaded and never reread the file, so Load for
    // unit 0 must come first.
    if (unit > 0) {
        if (!ini_) {
            lastError_ = "state file " + path_ + " was not loaded";
            return false;
        }
        ReadSettings(*ini_, UnitSection(kSection, unit), settings);
        return true;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // This error_code overload does not throw. For a missing path, both checks below are false, so
    // a missing file goes on to load as empty.
    const fs::file_status status = fs::status(path_, ec);
    if (fs::is_directory(status)) {
        lastError_ = "state file " + path_ + " is a folder";
        return false;
    }
    // A device or a FIFO would be replaced by a regular file at the first save.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        lastError_ = "state file " + path_ + " is not a regular file";
        return false;
    }
    // If the size query fails, file_size returns a non-zero value; checking `!ec` keeps that
    // failure from counting as content.
    const bool hasContent = fs::is_regular_file(status) && fs::file_size(path_, ec) > 0 && !ec;

    auto ini = std::make_unique<settings::IniDocument>(path_);
    // A missing or empty file has no section and is accepted with the defaults untouched. Only a
    // non-empty file without [Controller] is refused.
    if (!ini->SectionExists(kSection)) {
        if (hasContent) {
            lastError_ = "state file " + path_ + " has content but no [Controller] section; it is left alone";
            return false;
        }
    } else {
        ReadSettings(*ini, kSection, settings);
    }
    // The document is kept only on success. UnitCount, HasFlash, ReadFlash and Save all work on
    // it.
    ini_ = std::move(ini);
    return true;
}

int StateFile::UnitCount() const {
    // Unit 0 always counts. Counting stops at the first gap, so [Controller2] and [Controller4]
    // without [Controller3] give 2.
    int count = 1;
    while (ini_ && ini_->SectionExists(UnitSection(kSection, count).c_str())) ++count;
    return count;
}

bool StateFile::HasFlash(int unit) const {
    return ini_ && ini_->SectionExists(UnitSection(kFlashSection, unit).c_str());
}

bool StateFile::ReadFlash(FlashMemory& flash, int unit) {
    // The flash is erased first, so every block that is missing from the file, or fails to parse,
    // ends up erased.
    flash.Erase();
    const settings::IniSection* section = ini_ ? ini_->FindSection(UnitSection(kFlashSection, unit).c_str()) : nullptr;
    if (!section) return true;
    bool ok = true;
    for (const auto& param : section->params) {
        const char* name = param->GetName();
        const char* value = param->GetValue();
        std::uint8_t address[4];
        std::uint8_t block[kFlashBlock];
        // The key must be exactly 8 hex digits and the value exactly 256; anything else fails this
        // block only.
        bool read = name && value && ParseHex(name, address) && ParseHex(value, block);
        if (read) {
            // The address is big-endian: key "08001000" gives 0x08001000.
            const std::uint32_t at = std::uint32_t{address[0]} << 24 | std::uint32_t{address[1]} << 16 |
                                     std::uint32_t{address[2]} << 8 | address[3];
            // An address that is not a whole number of blocks from kStart is refused here. Program
            // can still refuse the block.
            read = (at - FlashMemory::kStart) % kFlashBlock == 0 && flash.Program(at, block);
        }
        // Only the first failure is recorded in lastError_. The loop continues, so later good
        // blocks are still programmed.
        if (!read && ok) {
            lastError_ = "state file " + path_ + ": flash block '" + (name ? name : "") + "' cannot be read; left erased";
            ok = false;
        }
    }
    return ok;
}

bool StateFile::Save(const ControllerSettings& settings, const FlashMemory* flash, int unit) {
    if (!ini_) {
        lastError_ = "state file " + path_ + " was not loaded";
        return false;
    }
    const std::string name = UnitSection(kSection, unit);
    // Every key is written from the caller's values, whatever the file held before.
    for (const Key& key : kKeys) ini_->WriteInteger(name.c_str(), key.name, settings.*key.field);
    ini_->WriteString(name.c_str(), "SerialNumber", std::to_string(settings.serialNumber));
    if (flash) {
        const std::string flashName = UnitSection(kFlashSection, unit);
        // A missing flash section is added first so that FindSection below finds it.
        if (!ini_->SectionExists(flashName.c_str())) ini_->AddSection(flashName.c_str());
        settings::IniSection* section = ini_->FindSection(flashName.c_str());
        // Blocks erased since the last save must go too: the section is
        // written afresh.
        section->params.clear();
        const auto bytes = flash->Bytes();
        for (std::size_t at = 0; at < bytes.size(); at += kFlashBlock) {
            const auto block = bytes.subspan(at, kFlashBlock);
            // Erased blocks are skipped, which is why ReadFlash starts from an erased flash.
            if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == FlashMemory::kErased; }))
                continue;
            // Example: at = 256 is the third block, keyed by kStart + 256 in 8 hex digits.
            const std::uint32_t address = FlashMemory::kStart + static_cast<std::uint32_t>(at);
            const std::uint8_t name[4] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
            section->WriteString(HexText(name), HexText(block));
        }
        // The section was edited directly rather than through the document's write calls, so the
        // document is flagged as changed here.
        ini_->modified = true;
    }
    // If writing fails, the new values stay in the in-memory document, and a later Save writes
    // them again.
    if (!ini_->Save()) {
        lastError_ = "cannot write state file " + path_;
        return false;
    }
    return true;
}

}  // namespace sim
