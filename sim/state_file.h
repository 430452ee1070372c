// What the stand-in controller keeps across runs (its settings and serial
// number), in an INI file written atomically.
#pragma once
#include <memory>
#include <string>

#include "sim/controller.h"

class TFastIniFile;

namespace sim {

// File layout, section [Controller]: ModbusAdr, MotorTime, AlarmTime,
// SensorTime, CleanTime, Config0, SerialNumber. Sections it does not know
// are kept as they are on save.
class StateFile {
public:
    explicit StateFile(std::string path);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Reads the settings into `settings`. A missing or empty file leaves the
    // defaults; a value that is missing or out of range keeps its default.
    // False (LastError says why) for a folder, or a file with content but no
    // [Controller] section: that is somebody else's file, never overwritten.
    bool Load(ControllerSettings& settings);

    // Writes the settings; the old file survives any failure. Only after a
    // successful Load.
    bool Save(const ControllerSettings& settings);

    const std::string& Path() const { return path_; }
    const std::string& LastError() const { return lastError_; }

private:
    std::string path_;
    std::unique_ptr<TFastIniFile> ini_;
    std::string lastError_;
};

}  // namespace sim
