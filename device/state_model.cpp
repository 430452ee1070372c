// Decoding of the controller's state and settings blocks into the window's
// texts and colours, and the settings fields back into register writes.
#include "device/state_model.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "settings/text_to_number.h"

namespace device {

namespace {

std::string Decimal(std::uint32_t v) { return std::to_string(v); }

// Whole seconds, the separator and the three decimals of `ms` milliseconds.
std::string SecondsWithThreeDecimals(std::uint32_t ms, char decimalSep) {
    char frac[8];
    std::snprintf(frac, sizeof frac, "%03u", static_cast<unsigned>(ms % 1000));
    return Decimal(ms / 1000) + decimalSep + frac;
}

// The low word of a number rounded to the nearest integer, defined for every
// value: a number too large for any integer type gives 0 (its low bits are
// all zero) instead of the undefined result of a plain cast.
std::uint16_t LowWordRounded(double v) {
    if (!std::isfinite(v)) return 0;
    double m = std::fmod(std::round(v), 65536.0);  // exact for every double
    if (m < 0) m += 65536.0;
    return static_cast<std::uint16_t>(m);
}

std::uint16_t LowWord(std::int64_t v) { return static_cast<std::uint16_t>(v); }

}  // namespace

std::string SensorText(std::uint16_t code) {
    switch (code) {
        case protocol::kSensorDisconnected: return "Не подключён";
        case protocol::kSensorNormal: return "В норме";
        case protocol::kSensorFlood: return "Срабатывание (затопление)";
        case protocol::kSensorShort: return "Замыкание";
        default: return "?";
    }
}

bool IsSensorFault(std::uint16_t code) { return code >= protocol::kSensorShort; }

std::string ValveText(std::uint16_t code) {
    switch (code) {
        case protocol::kValveOpen: return "Открыт";
        case protocol::kValveClosed: return "Закрыт";
        case protocol::kValveUnknown: return "Неизвестно";
        default: return "?";
    }
}

std::string SensorPrefix(int number) { return "Датчик " + std::to_string(number) + ": "; }
std::string ValvePrefix(int number) { return "Клапан " + std::to_string(number) + ": "; }
std::string SensorLine(int number, std::uint16_t code) { return SensorPrefix(number) + SensorText(code); }
std::string ValveLine(int number, std::uint16_t code) { return ValvePrefix(number) + ValveText(code); }

std::string DurationText(std::uint32_t seconds) {
    const unsigned hours = seconds / 3600;
    const unsigned minutes = (seconds / 60) % 60;
    const unsigned secs = seconds % 60;
    char text[32];
    if (hours != 0)
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%02u:%02u", minutes, secs);
    return text;
}

std::string MsAsSecText(std::uint32_t ms, char decimalSep) {
    return SecondsWithThreeDecimals(ms, decimalSep) + " с";
}

std::string MsAsSecShortText(std::uint32_t ms, char decimalSep) {
    // Worked on the integer so that no binary fraction can round a digit
    // away; then trailing zeros go, keeping one decimal.
    std::string text = SecondsWithThreeDecimals(ms, decimalSep);
    while (text.back() == '0' && text[text.size() - 2] != decimalSep) text.pop_back();
    return text;
}

std::string VersionText(std::uint16_t softVersion) {
    return Decimal(softVersion >> 8) + "." + Decimal(softVersion & 0xFF);
}

std::string ChecksumText(std::uint16_t softCs) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(softCs));
    return text;
}

std::string SerNumText(std::uint16_t lo, std::uint16_t hi) {
    return "S/N: " + Decimal(static_cast<std::uint32_t>(lo) + 65536u * hi);
}

std::string OverloadText(std::uint16_t ms) { return Decimal(ms) + " мс"; }

StateView DecodeState(StateBlock regs, char decimalSep) {
    using namespace protocol;
    StateView v;
    for (int i = 0; i < 4; ++i) v.sens[i] = SensorLine(i + 1, regs[Sensor1State + i]);
    for (int i = 0; i < 2; ++i) v.valves[i] = ValveLine(i + 1, regs[Valve1State + i]);
    v.alarmSec = DurationText(regs[AlarmSec]);
    v.cleaning = DurationText(regs[CleanSec]);
    v.ver = VersionText(regs[SoftVersion]);
    v.cs = ChecksumText(regs[SoftCS]);
    v.openSec1 = MsAsSecText(regs[Open1Ms], decimalSep);
    v.closeSec1 = MsAsSecText(regs[Close1Ms], decimalSep);
    v.over1 = OverloadText(regs[Over1Ms]);
    v.openSec2 = MsAsSecText(regs[Open2Ms], decimalSep);
    v.closeSec2 = MsAsSecText(regs[Close2Ms], decimalSep);
    v.over2 = OverloadText(regs[Over2Ms]);
    for (std::size_t i = 0; i < kIndicators.size(); ++i)
        v.indicators[i] = (regs[Inputs] & kIndicators[i].bit) ? kIndicators[i].lit : kColourInactive;
    return v;
}

StateView EmptyStateView() {
    StateView v;
    for (int i = 0; i < 4; ++i) v.sens[i] = SensorPrefix(i + 1);
    for (int i = 0; i < 2; ++i) v.valves[i] = ValvePrefix(i + 1);
    v.indicators.fill(kColourNoState);
    return v;
}

SetupView DecodeSetup(SetupBlock regs, char decimalSep) {
    using namespace protocol;
    SetupView v;
    v.serNum = SerNumText(regs[SerNumLo], regs[SerNumHi]);
    v.modbusAdr = regs[ModbusAdr];
    v.motorTime = MsAsSecShortText(regs[MotorTime], decimalSep);
    v.alarmTime = Decimal(regs[AlarmTime]);
    v.sensorTime = Decimal(regs[SensorTime]);
    v.cleanTime = Decimal(regs[CleanTime]);
    v.valveMode = (regs[Config0] & kConfigValvesInTurn) ? 1 : 0;
    return v;
}

std::uint16_t MotorTimeValue(std::string_view secondsText) {
    // Rounded, not truncated: in binary many three-decimal texts fall just
    // short of their whole milliseconds (1,001 gives 1000.9999999999999), and
    // truncation would write 1000 for the 1,001 shown for 1001, so a save
    // without a change would alter the drive time.
    const long double seconds = settings::TextToFloat(secondsText);
    if (!(std::fabs(seconds) <= std::numeric_limits<double>::max())) return 0;
    return LowWordRounded(static_cast<double>(seconds) * 1000.0);
}

std::vector<RegisterWrite> EncodeSetupWrites(SetupBlock last, const SetupFields& fields) {
    using namespace protocol;
    const std::uint16_t config =
        static_cast<std::uint16_t>((last[Config0] & ~kConfigValvesInTurn) | (fields.valveMode != 0 ? kConfigValvesInTurn : 0));
    // The controller answers at its new address at once, so the address goes
    // last: written first, it would send the other writes of the same save
    // to an address nobody answers any more.
    const RegisterWrite wanted[] = {
        {MotorTime, MotorTimeValue(fields.motorTime)},
        {AlarmTime, LowWord(settings::TextToInt(fields.alarmTime))},
        {SensorTime, LowWord(settings::TextToInt(fields.sensorTime))},
        {CleanTime, LowWord(settings::TextToInt(fields.cleanTime))},
        {Config0, config},
        {ModbusAdr, LowWord(fields.modbusAdr)},
    };
    std::vector<RegisterWrite> writes;
    for (const RegisterWrite& w : wanted)
        if (w.value != last[w.reg]) writes.push_back(w);
    return writes;
}

}  // namespace device
