// The stand-in controller's model: the state and settings blocks and the
// behaviour behind them (valves travelling, flood alarm, cleaning mode,
// buzzer), driven by an injected millisecond clock so that a test can step
// time instead of sleeping.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "protocol/register_map.h"

namespace sim {

// `Inputs` bit 14 reports the buzzer. The monitor does not use it; it lets a
// client see the alarm sound and the sound test end.
inline constexpr std::uint16_t kBuzzerBit = 1u << 14;

// What a fresh controller reports as its firmware until a boot loader writes
// another one.
inline constexpr std::uint16_t kDefaultSoftVersion = 0x0104;  // 1.4
inline constexpr std::uint16_t kDefaultSoftCS = 0x5AC3;
inline constexpr std::uint32_t kDefaultSerialNumber = 21050042;

// The part of the controller that survives a power cycle.
struct ControllerSettings {
    std::uint16_t modbusAdr = 1;
    std::uint16_t motorTime = 15000;  // ms
    std::uint16_t alarmTime = 5;      // minutes
    std::uint16_t sensorTime = 2000;  // ms
    std::uint16_t cleanTime = 1800;   // s
    std::uint16_t config0 = 0;
    std::uint32_t serialNumber = kDefaultSerialNumber;

    bool operator==(const ControllerSettings&) const = default;
};

// Why a write was refused, in Modbus terms.
enum class WriteStatus { kOk, kIllegalAddress, kIllegalValue };

// A full valve stroke takes 60% of `MotorTime`, at most 6 s, for valve 1 and
// 5% longer for valve 2, so a healthy valve always reaches its end before the
// motor is cut and the two recorded travel times differ like real ones do.
std::uint32_t StrokeTimeMs(std::uint16_t motorTime, int valve);

// Not thread-safe: one owner drives it (the simulator serialises access).
//
// Behaviour chosen where the device's own is not known:
// - `ValveCmd` 0 opens, 1 closes both valves; `Config0` bit 0 drives valve 2
//   only after valve 1 has stopped. A repeated command while the same
//   movement is under way changes nothing; an opposite one reverses at once.
//   A drive ends at the end position or after `MotorTime` ms; the time it
//   took is recorded in `Open1Ms`/`Close1Ms`/`Open2Ms`/`Close2Ms`. A valve
//   already at the target does not move and keeps its last record.
// - A sensor reporting flood (code 2) for `SensorTime` ms without a break
//   raises the alarm, unless the cleaning mode runs. The alarm closes the
//   valves, switches the relay on, sounds the buzzer for `AlarmTime` minutes
//   and counts `AlarmSec` until `AlarmCmd` 0 stops it. A sensor still wet
//   after the stop raises a new alarm after another `SensorTime` ms: the
//   water is still there. The valves stay closed after the stop.
// - `CleanCmd` 1 starts (or restarts) the `CleanTime` countdown, 0 ends it.
// - `BeepCmd` sounds the buzzer for the written number of milliseconds (the
//   monitor's sound test writes 1000); 0 silences it.
// - Read back, `ValveCmd` is the last commanded position, `AlarmCmd` and
//   `CleanCmd` are 1 while the alarm or the cleaning mode runs, `BeepCmd` the
//   milliseconds of sound test left.
// - Refused writes: `ModbusAdr` outside 1..247, `ValveCmd` other than 0/1,
//   `AlarmCmd` other than 0, `CleanCmd` other than 0/1 (illegal value), and
//   the serial number registers (illegal address). Time settings take any
//   value; 0 means no drive, an immediate alarm, no sound, no cleaning.
// - The valve motors never overload here: `Over1Ms`/`Over2Ms` stay 0.
class Controller {
public:
    using Clock = std::function<std::uint32_t()>;
    using StateBlock = std::array<std::uint16_t, protocol::kStateRegCount>;
    using SetupBlock = std::array<std::uint16_t, protocol::kSetupRegCount>;

    // Both valves open, all sensors in norm, the application running.
    explicit Controller(Clock clock, const ControllerSettings& settings = {});

    StateBlock StateRegs();
    SetupBlock SetupRegs();

    // The slave address requests must carry (besides broadcast 0).
    std::uint8_t Address() const { return static_cast<std::uint8_t>(settings_.modbusAdr); }

    // Writes values.size() holding registers from `first`. Every value is
    // checked before any is applied, so a refused write changes nothing.
    WriteStatus WriteSetup(std::uint16_t first, std::span<const std::uint16_t> values);

    // The physical side. `number` is 1..4, `code` a sensor code 0..3; false
    // (and nothing changed) outside those.
    bool SetSensor(int number, std::uint16_t code);
    void SetButton(bool pressed);

    // Restart into the boot loader: motors stop where they are, alarm,
    // cleaning and sound end, and the application logic rests until
    // StartApplication.
    void EnterBootLoader();
    void StartApplication();
    bool InBootLoader() const { return bootLoader_; }

    void SetFirmware(std::uint16_t version, std::uint16_t checksum);

    ControllerSettings Settings() const { return settings_; }
    // Grows with every change of a setting that survives a power cycle, so an
    // owner can tell when to save them.
    std::uint32_t SettingsGeneration() const { return settingsGeneration_; }

    // Brings the model up to the clock's time. Every other call does this
    // first; calling it alone is never needed for correct results.
    void Update();

private:
    struct Valve {
        std::uint32_t stroke = 1;  // ms for a full stroke
        std::uint32_t pos = 0;     // ms of travel away from the open end
        int dir = 0;               // +1 closing, -1 opening, 0 still
        std::uint64_t driveStart = 0;
        std::uint64_t driveCut = 0;  // the motor is switched off here at the latest
        std::uint16_t openMs = 0;
        std::uint16_t closeMs = 0;
    };

    void AdvanceTo(std::uint64_t target);
    std::uint64_t NextEvent() const;
    void Integrate(std::uint64_t dt);
    void ProcessEvents();

    bool StartDrive(int index, int dir);
    void StopDrive(int index, bool record);
    void CommandValves(std::uint16_t target);
    void RaiseAlarm();
    void StopAlarm();
    bool SensorsArmed() const;
    void SetSetting(std::uint16_t& field, std::uint16_t value);
    static std::uint16_t ValveCode(const Valve& v);

    Clock clock_;
    std::uint32_t lastTick_;
    std::uint64_t now_ = 0;  // model time in ms; never wraps

    ControllerSettings settings_;
    std::uint32_t settingsGeneration_ = 0;
    std::uint16_t softVersion_ = kDefaultSoftVersion;
    std::uint16_t softCS_ = kDefaultSoftCS;

    std::array<Valve, 2> valves_{};
    std::uint16_t valveCmd_ = 0;
    bool secondPending_ = false;  // valve 2 waits for valve 1 (valves in turn)

    std::array<std::uint16_t, 4> sensors_{};
    std::array<std::uint64_t, 4> wetMs_{};  // how long each sensor has counted towards an alarm

    bool alarm_ = false;
    std::uint64_t alarmStart_ = 0;
    bool cleaning_ = false;
    std::uint64_t cleanEnd_ = 0;
    std::uint64_t beepUntil_ = 0;
    bool button_ = false;
    bool bootLoader_ = false;
};

}  // namespace sim
