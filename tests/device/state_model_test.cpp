// Decoding of the state and settings blocks and the settings write encoding.
#include "device/state_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace device;
using namespace protocol;

using StateArray = std::array<std::uint16_t, kStateRegCount>;
using SetupArray = std::array<std::uint16_t, kSetupRegCount>;

// Sensor codes 0 to 3 and valve codes 0 to 2 have texts; every other code, up to 0xFFFF, shows as
// a question mark, and the Line helpers put the numbered name before the text for a code.
TEST(StateModelTexts, SensorAndValveCodes) {
    struct Case {
        std::uint16_t code;
        const char* sensor;
        const char* valve;
    };
    const Case cases[] = {
        {0, "Не подключён", "Открыт"},
        {1, "В норме", "Закрыт"},
        {2, "Срабатывание (затопление)", "Неизвестно"},
        {3, "Замыкание", "?"},
        {4, "?", "?"},
        {0xFFFF, "?", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SensorText(c.code), c.sensor);
        EXPECT_EQ(ValveText(c.code), c.valve);
    }
    EXPECT_EQ(SensorLine(4, 4), "Датчик 4: ?");
    EXPECT_EQ(ValveLine(2, 3), "Клапан 2: ?");
    EXPECT_EQ(SensorLine(1, 1), "Датчик 1: В норме");
}

// Under an hour the text is MM:SS, from 3600 s on HH:MM:SS; 65535 s is 18 h (64800 s) plus 735 s,
// which is 12 min 15 s.
TEST(StateModelTexts, Durations) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00:00"},       {59, "00:59"},       {61, "01:01"},          {3599, "59:59"},
        {3600, "01:00:00"}, {3661, "01:01:01"},  {65535, "18:12:15"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(DurationText(s), text) << s;
}

// The full form always has three decimals and the unit; the short form drops trailing zeros but
// keeps one decimal, so 1230 becomes 1,23 and 10000 becomes 10,0. Only the separator passed in is
// used.
TEST(StateModelTexts, SecondsFromMilliseconds) {
    struct Case {
        std::uint32_t ms;
        char sep;
        const char* full;   // "0.000 с"
        const char* short_; // "0.0##"
    };
    const Case cases[] = {
        {1500, ',', "1,500 с", "1,5"},   {0, ',', "0,000 с", "0,0"},
        {100, ',', "0,100 с", "0,1"},    {100, '.', "0.100 с", "0.1"},
        {1, ',', "0,001 с", "0,001"},    {1230, ',', "1,230 с", "1,23"},
        {1234, '.', "1.234 с", "1.234"}, {10000, ',', "10,000 с", "10,0"},
        {65535, ',', "65,535 с", "65,535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(MsAsSecText(c.ms, c.sep), c.full);
        EXPECT_EQ(MsAsSecShortText(c.ms, c.sep), c.short_);
    }
}

// Version is high byte dot low byte in decimal; checksum is four upper-case hex digits,
// zero-padded; the serial number takes the first argument as the low word and the second as the
// high word, so (1, 2) is 2 × 65536 + 1 = 131073.
TEST(StateModelTexts, VersionChecksumSerialOverload) {
    EXPECT_EQ(VersionText(0x0102), "1.2");
    EXPECT_EQ(VersionText(0x0A05), "10.5");
    EXPECT_EQ(VersionText(0xFF00), "255.0");
    EXPECT_EQ(ChecksumText(0x0ABC), "0ABC");
    EXPECT_EQ(ChecksumText(0), "0000");
    EXPECT_EQ(ChecksumText(0xBEEF), "BEEF");
    EXPECT_EQ(SerNumText(0xFFFF, 0xFFFF), "S/N: 4294967295");
    EXPECT_EQ(SerNumText(0x0001, 0x0002), "S/N: 131073");
    EXPECT_EQ(SerNumText(0, 0), "S/N: 0");
    EXPECT_EQ(OverloadText(0), "0 мс");
    EXPECT_EQ(OverloadText(65535), "65535 мс");
}

// Valve 2 gets code 3 and sensor 4 code 4 so the question-mark texts are checked in place; Inputs
// 0x2100 sets only bits 8 and 13.
TEST(StateModelDecode, WholeStateBlock) {
    StateArray regs{};
    regs.fill(0x5555);  // registers the monitor ignores must not leak into the view
    regs[AlarmSec] = 3600;
    regs[CleanSec] = 59;
    regs[Valve1State] = 1;
    regs[Valve2State] = 3;
    regs[Sensor1State] = 1;
    regs[Sensor2State] = 2;
    regs[Sensor3State] = 0;
    regs[Sensor4State] = 4;
    regs[SoftVersion] = 0x0A05;
    regs[SoftCS] = 0x0ABC;
    regs[Inputs] = 0x2100;
    regs[Open1Ms] = 1500;
    regs[Close1Ms] = 0;
    regs[Open2Ms] = 12345;
    regs[Close2Ms] = 7;
    regs[Over1Ms] = 250;
    regs[Over2Ms] = 0;

    // Decoded with a comma: valve timings show as seconds with three decimals (12345 ms as
    // 12,345), overloads as whole milliseconds.
    const StateView v = DecodeState(regs, ',');
    EXPECT_EQ(v.sens, (std::array<std::string, 4>{"Датчик 1: В норме", "Датчик 2: Срабатывание (затопление)",
                                                   "Датчик 3: Не подключён", "Датчик 4: ?"}));
    EXPECT_EQ(v.valves, (std::array<std::string, 2>{"Клапан 1: Закрыт", "Клапан 2: ?"}));
    EXPECT_EQ(v.alarmSec, "01:00:00");
    EXPECT_EQ(v.cleaning, "00:59");
    EXPECT_EQ(v.ver, "10.5");
    EXPECT_EQ(v.cs, "0ABC");
    EXPECT_EQ(v.openSec1, "1,500 с");
    EXPECT_EQ(v.closeSec1, "0,000 с");
    EXPECT_EQ(v.over1, "250 мс");
    EXPECT_EQ(v.openSec2, "12,345 с");
    EXPECT_EQ(v.closeSec2, "0,007 с");
    EXPECT_EQ(v.over2, "0 мс");
    // 0x2100: the button lit green, the relay red, the four valve end sensors silver.
    EXPECT_EQ(v.indicators, (std::array<std::uint32_t, 6>{0xC0C0C0, 0xC0C0C0, 0xC0C0C0, 0xC0C0C0, 0x00FF00,
                                                          0xFF0000}));
}

// For each indicator its bit alone must light only it, in its own colour, and every bit but its
// own must leave only it inactive, so no two indicators share a bit.
TEST(StateModelDecode, EachIndicatorFollowsItsOwnBit) {
    const struct {
        const char* first;
        std::uint16_t second;
        std::uint32_t lit;
    } expected[] = {
        {"Кл. 1 открыт", 1u << 0, 0x00FF00}, {"Кл. 1 закрыт", 1u << 1, 0x00FF00},
        {"Кл. 2 открыт", 1u << 2, 0x00FF00}, {"Кл. 2 закрыт", 1u << 3, 0x00FF00},
        {"Кнопка", 1u << 8, 0x00FF00},       {"Реле \"Авария\"", 1u << 13, 0xFF0000},
    };
    for (std::size_t i = 0; i < kIndicators.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(kIndicators[i].caption, expected[i].first);
        EXPECT_EQ(kIndicators[i].bit, expected[i].second);
        StateArray regs{};
        regs[Inputs] = expected[i].second;
        const StateView lit = DecodeState(regs, ',');
        // The complement sets every other bit, including ones no indicator uses.
        regs[Inputs] = static_cast<std::uint16_t>(~expected[i].second);
        const StateView dark = DecodeState(regs, ',');
        for (std::size_t j = 0; j < kIndicators.size(); ++j) {
            EXPECT_EQ(lit.indicators[j], i == j ? expected[i].lit : kColourInactive) << j;
            EXPECT_EQ(dark.indicators[j], i == j ? kColourInactive : expected[j].lit) << j;
        }
    }
}

// Unlike a decoded view, the empty one paints indicators white (0xFFFFFF) rather than the inactive
// colour, and keeps the sensor and valve labels with nothing after the colon.
TEST(StateModelDecode, EmptyViewHasBarePrefixesAndWhiteIndicators) {
    const StateView v = EmptyStateView();
    EXPECT_EQ(v.sens[0], "Датчик 1: ");
    EXPECT_EQ(v.sens[3], "Датчик 4: ");
    EXPECT_EQ(v.valves[1], "Клапан 2: ");
    EXPECT_TRUE(v.alarmSec.empty() && v.cleaning.empty() && v.ver.empty() && v.cs.empty());
    EXPECT_TRUE(v.openSec1.empty() && v.closeSec2.empty() && v.over1.empty() && v.over2.empty());
    for (std::uint32_t c : v.indicators) EXPECT_EQ(c, 0xFFFFFFu);
}

// A settings block whose drive time needs decimals (1500 ms), whose Config0 has bit 0 clear but
// other bits set, and whose serial number words are all ones.
SetupArray SampleSetup() {
    SetupArray regs{};
    regs[ModbusAdr] = 17;
    regs[ValveCmd] = 1;
    regs[AlarmCmd] = 9;
    regs[CleanCmd] = 1;
    regs[MotorTime] = 1500;
    regs[AlarmTime] = 5;
    regs[SensorTime] = 3000;
    regs[CleanTime] = 600;
    regs[Config0] = 0x0006;
    regs[BeepCmd] = 1000;
    regs[SerNumLo] = 0xFFFF;
    regs[SerNumHi] = 0xFFFF;
    return regs;
}

// Only drive time is shown as seconds and follows the separator; the other times stay plain
// integers, and valveMode is bit 0 of Config0.
TEST(StateModelDecode, SettingsBlock) {
    SetupArray regs = SampleSetup();
    SetupView v = DecodeSetup(regs, ',');
    EXPECT_EQ(v.serNum, "S/N: 4294967295");
    EXPECT_EQ(v.modbusAdr, 17);
    EXPECT_EQ(v.motorTime, "1,5");
    EXPECT_EQ(v.alarmTime, "5");
    EXPECT_EQ(v.sensorTime, "3000");
    EXPECT_EQ(v.cleanTime, "600");
    EXPECT_EQ(v.valveMode, 0);  // 0x0006: bit 0 clear, the other bits do not count

    regs[Config0] = 0xFFFF;
    regs[MotorTime] = 100;
    regs[CleanTime] = 65535;
    v = DecodeSetup(regs, '.');
    EXPECT_EQ(v.valveMode, 1);
    EXPECT_EQ(v.motorTime, "0.1");
    EXPECT_EQ(v.cleanTime, "65535");
    EXPECT_EQ(DecodeSetup(regs, ',').motorTime, "0,1");
}

// The text is read as seconds with a comma or dot, rounded to milliseconds, and only the low 16
// bits are kept: 100 s is 100000 ms, minus 65536 gives 34464; -1 s gives 65536 - 1000 = 64536; 1e3
// s is 1000000 ms, 16960 after wrapping. Leading spaces are skipped, reading stops at anything
// else, and text with no number or the extreme exponents give 0.
TEST(StateModelEncode, DriveTimeText) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"2,25", 2250},  {"2.25", 2250},   {"1,5", 1500},    {"1,001", 1001},   {"65,535", 65535},
        {"65,536", 0},   {"65,537", 1},    {"100", 34464},   {"", 0},           {"сек", 0},
        {"  3 с", 3000}, {"0,0004", 0},    {"0,0006", 1},    {"-1", 64536},     {"1,5,7", 1500},
        {"1e3", 16960},  {"1e300", 0},     {"1e4000", 0},    {"-1e4000", 0},    {"1e-4000", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(MotorTimeValue(text), value) << text;
}

// All 65536 values must round-trip with both separators; ASSERT stops at the first mismatch
// instead of reporting thousands.
TEST(StateModelEncode, DriveTimeShownIsDriveTimeWritten) {
    // Whatever the controller holds, the text shown for it must write the
    // same value back, with either separator.
    for (std::uint32_t ms = 0; ms <= 0xFFFF; ++ms) {
        ASSERT_EQ(MotorTimeValue(MsAsSecShortText(ms, ',')), ms);
        ASSERT_EQ(MotorTimeValue(MsAsSecShortText(ms, '.')), ms);
    }
}

// The fields exactly as the form would hold them right after the block was decoded, with nothing
// edited.
SetupFields FieldsShown(const SetupArray& regs, char sep) {
    const SetupView v = DecodeSetup(regs, sep);
    return {v.modbusAdr, v.motorTime, v.alarmTime, v.sensorTime, v.cleanTime, v.valveMode};
}

// Edge values (the highest address, a drive time needing three decimals, 65535, 0, Config0 all
// ones) and an all-zero block must produce no writes when shown and sent back untouched.
TEST(StateModelEncode, UnchangedFieldsWriteNothing) {
    SetupArray odd = SampleSetup();
    odd[ModbusAdr] = 247;
    odd[MotorTime] = 1001;
    odd[AlarmTime] = 65535;
    odd[SensorTime] = 0;
    odd[CleanTime] = 4464;
    odd[Config0] = 0xFFFF;
    for (const SetupArray& regs : {SampleSetup(), odd, SetupArray{}}) {
        EXPECT_TRUE(EncodeSetupWrites(regs, FieldsShown(regs, ',')).empty());
        EXPECT_TRUE(EncodeSetupWrites(regs, FieldsShown(regs, '.')).empty());
    }
}

// A write is made only when the encoded field differs from the stored register, so texts that wrap
// onto the stored value write nothing: 70000 minus 65536 is 4464, and address 65553 is 65536 + 17.
// The valve mode touches only bit 0, and any nonzero choice, -1 included, sets it.
TEST(StateModelEncode, OneChangedFieldWritesOneRegister) {
    struct Case {
        const char* what;
        std::uint16_t reg;      // the register the case is about
        std::uint16_t stored;   // its value in the last block read
        const char* text;       // new field text, or nullptr for a choice
        int choice;             // new up-down position or valve-mode item
        std::vector<RegisterWrite> writes;
    };
    const Case cases[] = {
        {"drive time 2,25", MotorTime, 1500, "2,25", 0, {{MotorTime, 2250}}},
        {"drive time 1,001", MotorTime, 1500, "1,001", 0, {{MotorTime, 1001}}},
        {"drive time 65,536 wraps", MotorTime, 1500, "65,536", 0, {{MotorTime, 0}}},
        {"drive time 65,536 on 0", MotorTime, 0, "65,536", 0, {}},
        {"drive time no number", MotorTime, 1500, "x1,5", 0, {{MotorTime, 0}}},
        {"drive time no number on 0", MotorTime, 0, "x1,5", 0, {}},
        {"cleaning 70000 wraps", CleanTime, 600, "70000", 0, {{CleanTime, 4464}}},
        {"cleaning 70000 on 4464", CleanTime, 4464, "70000", 0, {}},
        {"alarm minutes -1", AlarmTime, 5, "-1", 0, {{AlarmTime, 0xFFFF}}},
        {"alarm minutes empty", AlarmTime, 5, "", 0, {{AlarmTime, 0}}},
        {"sensor delay with unit", SensorTime, 3000, " 250 мс", 0, {{SensorTime, 250}}},
        {"address", ModbusAdr, 17, nullptr, 247, {{ModbusAdr, 247}}},
        {"address 65553 is 17", ModbusAdr, 17, nullptr, 65553, {}},
        {"in turn", Config0, 0x0006, nullptr, 1, {{Config0, 0x0007}}},
        {"together again", Config0, 0x0007, nullptr, 0, {{Config0, 0x0006}}},
        {"no item chosen", Config0, 0x0006, nullptr, -1, {{Config0, 0x0007}}},
        {"in turn kept", Config0, 0xFFFF, nullptr, 1, {}},
        {"together on all bits", Config0, 0xFFFF, nullptr, 0, {{Config0, 0xFFFE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last block read is the sample with only the case's register replaced, and all fields
        // start as decoded from it, so just one field differs.
        SetupArray last = SampleSetup();
        last[c.reg] = c.stored;
        SetupFields f = FieldsShown(last, ',');
        switch (c.reg) {
            case ModbusAdr: f.modbusAdr = c.choice; break;
            case MotorTime: f.motorTime = c.text; break;
            case AlarmTime: f.alarmTime = c.text; break;
            case SensorTime: f.sensorTime = c.text; break;
            case CleanTime: f.cleanTime = c.text; break;
            case Config0: f.valveMode = c.choice; break;
            // A case naming a register with no field fails rather than passing with nothing
            // edited.
            default: FAIL() << "no field for register " << c.reg;
        }
        EXPECT_EQ(EncodeSetupWrites(last, f), c.writes);
    }
}

// With every field changed the writes follow register order and the address comes last; 0,5 s
// becomes 500 and mode 1 sets bit 0 of 0x0006.
TEST(StateModelEncode, AllChangedWriteInRegisterOrderWithTheAddressLast) {
    const SetupArray last = SampleSetup();
    const SetupFields f{1, "0,5", "10", "100", "60", 1};
    const std::vector<RegisterWrite> expected{{MotorTime, 500},   {AlarmTime, 10},    {SensorTime, 100},
                                              {CleanTime, 60},    {Config0, 0x0007}, {ModbusAdr, 1}};
    EXPECT_EQ(EncodeSetupWrites(last, f), expected);
}

}  // namespace
