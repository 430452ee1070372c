// What the stand-in controller keeps across runs (its settings, serial
// number and flash), in an INI file written atomically.
#pragma once
#include <memory>
#include <string>

#include "sim/controller.h"

namespace settings { class IniDocument; }

namespace sim {

class FlashMemory;

// File layout, section [Controller]: ModbusAdr, MotorTime, AlarmTime,
// SensorTime, CleanTime, Config0, SerialNumber. Section [Flash]: the
// application area in 128-byte blocks, one key a block: its flash address in
// 8 hex digits, then its 256 hex digits ("08001000=00200020..."); erased
// blocks (all 0xFF) are left out, so a [Flash] section without keys is an
// erased flash. Sections it does not know are kept as they are on save.
// Several controllers on one line: the first is `unit` 0 in [Controller] and
// [Flash], the next ones [Controller2] and [Flash2], [Controller3]... in
// the order of the line's addresses.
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
    // Unit 0 reads the file; the others only read their sections from it
    // (defaults where it has none).
    bool Load(ControllerSettings& settings, int unit = 0);
    // After Load: how many controllers the file holds (at least 1).
    int UnitCount() const;

    // After Load: whether the file holds a flash ([Flash] section).
    bool HasFlash(int unit = 0) const;
    // After Load: puts the stored flash into `flash` (erased where no block
    // is stored). False, with LastError naming the first one, when a block
    // could not be read; that block stays erased, the others are read.
    bool ReadFlash(FlashMemory& flash, int unit = 0);

    // Writes the settings, and the flash when given (otherwise the stored
    // flash stays as it is); the old file survives any failure. Only after a
    // successful Load.
    bool Save(const ControllerSettings& settings, const FlashMemory* flash = nullptr, int unit = 0);

    const std::string& Path() const { return path_; }
    const std::string& LastError() const { return lastError_; }

private:
    std::string path_;
    std::unique_ptr<settings::IniDocument> ini_;
    std::string lastError_;
};

}  // namespace sim
