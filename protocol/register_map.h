// The controller's register map: the state block (32 input registers, read
// with function 4) and the settings block (12 holding registers, function 3),
// both from address 0, and the bits of the `Inputs` register.
#pragma once
#include <cstdint>

namespace protocol {

inline constexpr std::uint16_t kStateRegCount = 32;
inline constexpr std::uint16_t kSetupRegCount = 12;

// Input registers (`StateRegs`).
enum StateReg : std::uint16_t {
    AlarmSec = 0,      // seconds the current flood alarm has lasted
    CleanSec = 1,      // seconds left of the cleaning mode
    Valve1State = 2,   // ValveCode
    Valve2State = 3,
    Sensor1State = 4,  // SensorCode
    Sensor2State = 5,
    Sensor3State = 6,
    Sensor4State = 7,
    SoftVersion = 14,  // high byte major, low byte minor
    SoftCS = 15,       // firmware checksum
    Inputs = 25,       // InputBit
    Open1Ms = 26,      // duration of the last opening of valve 1
    Close1Ms = 27,
    Open2Ms = 28,
    Close2Ms = 29,
    Over1Ms = 30,      // overload time of valve 1 during its last travel
    Over2Ms = 31,
};

// Holding registers (`SetupRegs`).
enum SetupReg : std::uint16_t {
    ModbusAdr = 0,   // the controller's own slave address
    ValveCmd = 1,    // 0 open, 1 close
    AlarmCmd = 2,    // 0 stops the current alarm
    CleanCmd = 3,    // 1 starts the cleaning mode, 0 ends it
    MotorTime = 4,   // ms, longest drive of a valve motor
    AlarmTime = 5,   // minutes of alarm sound
    SensorTime = 6,  // ms a sensor must stay tripped before the alarm
    CleanTime = 7,   // seconds of cleaning mode
    Config0 = 8,     // bit 0: valves one after the other
    BeepCmd = 9,     // sound test
    SerNumLo = 10,   // serial number, bits 0..15
    SerNumHi = 11,   // serial number, bits 16..31
};

// Bits of `Inputs`; a set bit means active.
enum InputBit : std::uint16_t {
    kValve1OpenEnd = 1u << 0,
    kValve1ClosedEnd = 1u << 1,
    kValve2OpenEnd = 1u << 2,
    kValve2ClosedEnd = 1u << 3,
    kButton = 1u << 8,
    kAlarmRelay = 1u << 13,
};

// Bit 0 of `Config0`.
inline constexpr std::uint16_t kConfigValvesInTurn = 1u << 0;

enum ValveCode : std::uint16_t { kValveOpen = 0, kValveClosed = 1, kValveUnknown = 2 };
enum SensorCode : std::uint16_t {
    kSensorDisconnected = 0,
    kSensorNormal = 1,
    kSensorFlood = 2,
    kSensorShort = 3,
};

}  // namespace protocol
