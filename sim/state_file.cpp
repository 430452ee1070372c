// The stand-in controller's state file.
#include "sim/state_file.h"

#include <filesystem>
#include <system_error>

#include "settings/fast_ini_file.h"
#include "sim/decimal_text.h"

namespace sim {

namespace {

constexpr const char* kSection = "Controller";

struct Key {
    const char* name;
    std::uint16_t ControllerSettings::*field;
    std::int32_t min;
    std::int32_t max;
};

constexpr Key kKeys[] = {
    {"ModbusAdr", &ControllerSettings::ModbusAdr, 1, 247},
    {"MotorTime", &ControllerSettings::MotorTime, 0, 65535},
    {"AlarmTime", &ControllerSettings::AlarmTime, 0, 65535},
    {"SensorTime", &ControllerSettings::SensorTime, 0, 65535},
    {"CleanTime", &ControllerSettings::CleanTime, 0, 65535},
    {"Config0", &ControllerSettings::Config0, 0, 65535},
};

}  // namespace

StateFile::StateFile(std::string path) : path_(std::move(path)) {}

StateFile::~StateFile() = default;

bool StateFile::Load(ControllerSettings& settings) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path_, ec);
    if (fs::is_directory(status)) {
        lastError_ = "state file " + path_ + " is a folder";
        return false;
    }
    const bool hasContent = fs::is_regular_file(status) && fs::file_size(path_, ec) > 0 && !ec;

    auto ini = std::make_unique<TFastIniFile>(path_);
    if (!ini->SectionExists(kSection)) {
        if (hasContent) {
            lastError_ = "state file " + path_ + " has content but no [Controller] section; it is left alone";
            return false;
        }
    } else {
        for (const Key& key : kKeys) {
            const std::int32_t value = ini->ReadInteger(kSection, key.name, settings.*key.field);
            if (value >= key.min && value <= key.max) settings.*key.field = static_cast<std::uint16_t>(value);
        }
        std::uint64_t serial = 0;
        if (ParseDecimal(ini->ReadString(kSection, "SerialNumber", ""), 0, UINT32_MAX, serial))
            settings.SerialNumber = static_cast<std::uint32_t>(serial);
    }
    ini_ = std::move(ini);
    return true;
}

bool StateFile::Save(const ControllerSettings& settings) {
    if (!ini_) {
        lastError_ = "state file " + path_ + " was not loaded";
        return false;
    }
    for (const Key& key : kKeys) ini_->WriteInteger(kSection, key.name, settings.*key.field);
    ini_->WriteString(kSection, "SerialNumber", std::to_string(settings.SerialNumber));
    if (!ini_->Save()) {
        lastError_ = "cannot write state file " + path_;
        return false;
    }
    return true;
}

}  // namespace sim
