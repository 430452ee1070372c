// The controller's blocks turned into what the monitor's window shows, and the
// settings fields turned back into register writes. Pure functions, no state.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/register_map.h"

namespace device {

using StateBlock = std::span<const std::uint16_t, protocol::kStateRegCount>;
using SetupBlock = std::span<const std::uint16_t, protocol::kSetupRegCount>;

// Indicator colours as 0xRRGGBB.
inline constexpr std::uint32_t kColourActive = 0x00FF00;    // green: bit set
inline constexpr std::uint32_t kColourInactive = 0xC0C0C0;  // silver: bit clear
inline constexpr std::uint32_t kColourNoState = 0xFFFFFF;   // white: nothing read
inline constexpr std::uint32_t kColourAlarm = 0xFF0000;     // red: the alarm relay on

// The six `Inputs` indicators in the window's order: its shape, caption, bit
// and colour while the bit is set. The alarm relay lights red: it is on only
// while there is an alarm.
struct IndicatorDef {
    const char* shape;
    const char* caption;
    std::uint16_t bit;
    std::uint32_t lit = kColourActive;
};
inline constexpr std::array<IndicatorDef, 6> kIndicators{{
    {"ShapeOpn1", "Кл. 1 открыт", protocol::kValve1OpenEnd},
    {"ShapeCls1", "Кл. 1 закрыт", protocol::kValve1ClosedEnd},
    {"ShapeOpn2", "Кл. 2 открыт", protocol::kValve2OpenEnd},
    {"ShapeCls2", "Кл. 2 закрыт", protocol::kValve2ClosedEnd},
    {"ShapeButton", "Кнопка", protocol::kButton},
    {"ShapeRelay", "Реле \"Авария\"", protocol::kAlarmRelay, kColourAlarm},
}};

// The six buttons of the control page; each queues one single-register write.
struct ControlCommand {
    const char* button;   // component name
    const char* caption;
    std::uint16_t reg;
    std::uint16_t value;
};
inline constexpr std::array<ControlCommand, 6> kControlCommands{{
    {"ButtonStopAlarm", "Остановить", protocol::AlarmCmd, 0},
    {"ButtonCleanStart", "Начать", protocol::CleanCmd, 1},
    {"ButtonCleanStop", "Завершить", protocol::CleanCmd, 0},
    {"ButtonClapOpen", "Открыть", protocol::ValveCmd, 0},
    {"ButtonCloseClap", "Закрыть", protocol::ValveCmd, 1},
    {"ButtonBeep", "Проверка", protocol::BeepCmd, 1000},
}};

// The error text shown when a queued write fails.
inline constexpr std::string_view kWriteFailedText = "Неудалось записать в MODBUS регистр ...";

// The serial-number label before any settings block has been read.
inline constexpr std::string_view kSerNumEmpty = "S/N:";

std::string SensorText(std::uint16_t code);
// A sensor that cannot be trusted to report water: a short circuit, or a code
// the controller should not send. "Не подключён" is how a controller with
// fewer sensors reports the rest, so it is no fault.
bool IsSensorFault(std::uint16_t code);
std::string ValveText(std::uint16_t code);
std::string SensorLine(int number, std::uint16_t code);  // "Датчик N: " + SensorText
std::string ValveLine(int number, std::uint16_t code);   // "Клапан N: " + ValveText
std::string SensorPrefix(int number);                    // "Датчик N: "
std::string ValvePrefix(int number);                     // "Клапан N: "

// "MM:SS", or "HH:MM:SS" from the first full hour.
std::string DurationText(std::uint32_t seconds);
// Milliseconds as seconds with exactly three decimals and the unit: "1,500 с".
std::string MsAsSecText(std::uint32_t ms, char decimalSep);
// Milliseconds as seconds with one to three decimals: 1500 -> "1,5".
std::string MsAsSecShortText(std::uint32_t ms, char decimalSep);
std::string VersionText(std::uint16_t softVersion);  // 0x0102 -> "1.2"
std::string ChecksumText(std::uint16_t softCs);      // 0x0ABC -> "0ABC"
std::string SerNumText(std::uint16_t lo, std::uint16_t hi);  // "S/N: " + 32-bit decimal
std::string OverloadText(std::uint16_t ms);          // "N мс"

// Every text and colour of the state page for one state block. The members
// are named after the window's labels.
struct StateView {
    std::array<std::string, 4> sens;    // LabelSens1..4
    std::array<std::string, 2> valves;  // LabelV1, LabelV2
    std::string alarmSec;               // LabelAlarmSec
    std::string cleaning;               // LabelCleaning
    std::string ver;                    // LabelVer
    std::string cs;                     // LabelCS
    std::string openSec1, closeSec1, over1;
    std::string openSec2, closeSec2, over2;
    std::array<std::uint32_t, 6> indicators{};  // colours, in kIndicators order
};

StateView DecodeState(StateBlock regs, char decimalSep);
// The page as it stands while nothing fresh is known: bare prefixes, empty
// values, white indicators.
StateView EmptyStateView();

// The settings page and the serial number for one settings block.
struct SetupView {
    std::string serNum;      // LabelSerNum
    int modbusAdr = 0;       // UpDownModbusAdr position
    std::string motorTime;   // EditMotorTime, seconds
    std::string alarmTime;   // EditAlarmTime, minutes
    std::string sensorTime;  // EditSensorTime, ms
    std::string cleanTime;   // EditCleanTime, seconds
    int valveMode = 0;       // RadioGroupConfig0 item: 0 together, 1 in turn
};

SetupView DecodeSetup(SetupBlock regs, char decimalSep);

// What the user has on the settings page when pressing "Записать".
struct SetupFields {
    int modbusAdr = 0;  // up-down position
    std::string motorTime;
    std::string alarmTime;
    std::string sensorTime;
    std::string cleanTime;
    int valveMode = -1;  // selected item, -1 when none
};

struct RegisterWrite {
    std::uint16_t reg;
    std::uint16_t value;
    bool operator==(const RegisterWrite&) const = default;
};

// The single-register writes that bring the controller to `fields`, against
// the last settings block read: registers MotorTime, AlarmTime, SensorTime,
// CleanTime, Config0 and ModbusAdr in that order (the address last, since the
// controller answers at the new one at once), each only when the low 16 bits
// of its new value differ from `last`.
std::vector<RegisterWrite> EncodeSetupWrites(SetupBlock last, const SetupFields& fields);

// The drive-time text (seconds) as the low word of its milliseconds,
// rounded to the nearest.
std::uint16_t MotorTimeValue(std::string_view secondsText);

}  // namespace device
