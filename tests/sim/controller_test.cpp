// The controller model against a stepped clock: valves, alarm, cleaning,
// sound, commands refused, boot-loader rest.
#include "sim/controller.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace protocol;
using sim::Controller;
using sim::WriteStatus;

// The controller reads time only through the lambda, so tests control time by moving tick and then
// reading the registers.
class ControllerTest : public ::testing::Test {
protected:
    std::uint32_t tick = 1000;
    // Declared after tick, so tick is initialised before the controller is built with the clock
    // that reads it.
    Controller controller{[this] { return tick; }};

    // At is absolute, not cumulative. At(100) followed by At(6100) means 6100 ms after the start,
    // not 6200.
    void At(std::uint32_t ms) { tick = 1000 + ms; }
    WriteStatus Write(std::uint16_t reg, std::uint16_t value) {
        // A single-register write through WriteSetup with a one-element span, the same path a
        // multi-register write takes.
        return controller.WriteSetup(reg, std::span(&value, 1));
    }
    Controller::StateBlock State() { return controller.StateRegs(); }
};

// These defaults drive the timings below. 15000 is the MotorTime behind the 6000 and 6300 ms
// strokes, 2000 the SensorTime before a flood alarms, 5 the AlarmTime minutes of sound and 1800
// the CleanTime seconds. The serial number is split into its low 16 bits, then its high 16.
TEST_F(ControllerTest, FreshControllerHasTheDefaults) {
    const auto setup = controller.SetupRegs();
    const Controller::SetupBlock expected{1, 0, 0, 0, 15000, 5, 2000, 1800, 0, 0,
                                          sim::kDefaultSerialNumber & 0xFFFF, sim::kDefaultSerialNumber >> 16};
    EXPECT_EQ(setup, expected);

    const auto s = State();
    EXPECT_EQ(s[AlarmSec], 0);
    EXPECT_EQ(s[CleanSec], 0);
    EXPECT_EQ(s[Valve1State], kValveOpen);
    EXPECT_EQ(s[Valve2State], kValveOpen);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s[Sensor1State + i], kSensorNormal);
    EXPECT_EQ(s[Inputs], kValve1OpenEnd | kValve2OpenEnd);
    EXPECT_EQ(s[SoftVersion], sim::kDefaultSoftVersion);
    EXPECT_NE(s[SoftCS], 0);
    EXPECT_EQ(controller.Address(), 1);
}

TEST_F(ControllerTest, ValvesCloseTogetherAndTheEndSensorsFollow) {
    // Stroke at MotorTime 15000: 6000 ms for valve 1, 6300 for valve 2.
    ASSERT_EQ(Write(ValveCmd, 1), WriteStatus::kOk);
    // Both valves start together. Mid-travel both states read unknown and all four end bits in the
    // low nibble of Inputs are clear.
    At(100);
    auto s = State();
    EXPECT_EQ(s[Valve1State], kValveUnknown);
    EXPECT_EQ(s[Valve2State], kValveUnknown);
    EXPECT_EQ(s[Inputs] & 0x0F, 0);

    // At 6100 only valve 1, with its 6000 ms stroke, has arrived.
    At(6100);
    s = State();
    EXPECT_EQ(s[Valve1State], kValveClosed);
    EXPECT_EQ(s[Valve2State], kValveUnknown);
    EXPECT_EQ(s[Inputs] & 0x0F, kValve1ClosedEnd);

    At(20000);
    s = State();
    EXPECT_EQ(s[Valve1State], kValveClosed);
    EXPECT_EQ(s[Valve2State], kValveClosed);
    EXPECT_EQ(s[Inputs] & 0x0F, kValve1ClosedEnd | kValve2ClosedEnd);
    // Only completed travels are timed, each in its own register per valve and direction.
    EXPECT_EQ(s[Close1Ms], 6000);
    EXPECT_EQ(s[Close2Ms], 6300);
    EXPECT_EQ(s[Open1Ms], 0);
    // ValveCmd keeps the written 1 after the travel ends.
    EXPECT_EQ(controller.SetupRegs()[ValveCmd], 1);

    // Opening takes the same strokes as closing: 6000 and 6300 ms again by 40000.
    ASSERT_EQ(Write(ValveCmd, 0), WriteStatus::kOk);
    At(40000);
    s = State();
    EXPECT_EQ(s[Inputs] & 0x0F, kValve1OpenEnd | kValve2OpenEnd);
    EXPECT_EQ(s[Open1Ms], 6000);
    EXPECT_EQ(s[Open2Ms], 6300);
}

// In turn, valve 2 starts only when valve 1 ends at 6000, so it ends at 6000 + 6300 = 12300. At
// 9000 it is 3000 ms into its travel.
TEST_F(ControllerTest, ValvesInTurnMoveOneAfterTheOther) {
    ASSERT_EQ(Write(Config0, kConfigValvesInTurn), WriteStatus::kOk);
    ASSERT_EQ(Write(ValveCmd, 1), WriteStatus::kOk);
    At(3000);
    auto s = State();
    EXPECT_EQ(s[Valve1State], kValveUnknown);
    EXPECT_EQ(s[Valve2State], kValveOpen) << "valve 2 waits for valve 1";

    At(9000);
    s = State();
    EXPECT_EQ(s[Valve1State], kValveClosed);
    EXPECT_EQ(s[Valve2State], kValveUnknown);

    At(12300);
    s = State();
    EXPECT_EQ(s[Valve2State], kValveClosed);
    EXPECT_EQ(s[Close1Ms], 6000);
    EXPECT_EQ(s[Close2Ms], 6300);
}

// One 600000 ms step still gives exact stroke times. End times are worked out from each travel's
// start, with the second travel timed from the first one's end, not from the step size.
TEST_F(ControllerTest, OneLongStepEndsEachTravelWhenItWouldHaveEnded) {
    ASSERT_EQ(Write(Config0, kConfigValvesInTurn), WriteStatus::kOk);
    ASSERT_EQ(Write(ValveCmd, 1), WriteStatus::kOk);
    At(600000);
    const auto s = State();
    EXPECT_EQ(s[Close1Ms], 6000);
    EXPECT_EQ(s[Close2Ms], 6300);
}

// Closing starts at 0 and is repeated at 1000 without effect. Reversing at 2000 means two seconds
// of opening brings the valves back, done well before 10000.
TEST_F(ControllerTest, OppositeCommandReversesAndRepeatedCommandChangesNothing) {
    ASSERT_EQ(Write(ValveCmd, 1), WriteStatus::kOk);
    At(1000);
    ASSERT_EQ(Write(ValveCmd, 1), WriteStatus::kOk);  // already under way: no restart
    At(2000);
    ASSERT_EQ(Write(ValveCmd, 0), WriteStatus::kOk);
    At(10000);
    const auto s = State();
    EXPECT_EQ(s[Inputs] & 0x0F, kValve1OpenEnd | kValve2OpenEnd);
    EXPECT_EQ(s[Open1Ms], 2000) << "back from two seconds of closing";
    EXPECT_EQ(s[Close1Ms], 0) << "an interrupted travel is not recorded";
}

// For every motor time the stroke is between 1 and 6300 ms, and below the motor time whenever that
// exceeds 1. At 65535 the 6300 cap applies.
TEST_F(ControllerTest, StrokeFollowsTheMotorTimeAndStaysShorterThanIt) {
    for (std::uint16_t motor : {1, 100, 1000, 9999, 10000, 15000, 65535}) {
        for (int valve = 0; valve < 2; ++valve) {
            const std::uint32_t stroke = sim::StrokeTimeMs(motor, valve);
            EXPECT_GE(stroke, 1u);
            EXPECT_LE(stroke, 6300u);
            if (motor > 1) {
                EXPECT_LT(stroke, motor) << motor;
            }
        }
    }
    // A MotorTime of 1000 gives strokes of 600 and 630 ms, both done by 5000.
    ASSERT_EQ(Write(MotorTime, 1000), WriteStatus::kOk);
    ASSERT_EQ(Write(ValveCmd, 1), WriteStatus::kOk);
    At(5000);
    const auto s = State();
    EXPECT_EQ(s[Close1Ms], 600);
    EXPECT_EQ(s[Close2Ms], 630);
}

// With MotorTime 0 a close command is accepted, but the valve is still open 5 s later.
TEST_F(ControllerTest, MotorTimeZeroNeverDrives) {
    ASSERT_EQ(Write(MotorTime, 0), WriteStatus::kOk);
    ASSERT_EQ(Write(ValveCmd, 1), WriteStatus::kOk);
    At(5000);
    EXPECT_EQ(State()[Valve1State], kValveOpen);
}

// The flood starts at time 0. With SensorTime 2000 the alarm comes at exactly 2000: relay and
// buzzer on, valves closing and AlarmCmd set to 1.
TEST_F(ControllerTest, FloodRaisesTheAlarmAfterSensorTime) {
    ASSERT_TRUE(controller.SetSensor(2, kSensorFlood));
    At(1999);
    auto s = State();
    EXPECT_EQ(s[Sensor2State], kSensorFlood);
    EXPECT_EQ(s[Inputs] & kAlarmRelay, 0);

    At(2000);
    s = State();
    EXPECT_NE(s[Inputs] & kAlarmRelay, 0);
    EXPECT_NE(s[Inputs] & sim::kBuzzerBit, 0);
    EXPECT_EQ(s[Valve1State], kValveUnknown) << "the alarm closes the valves";
    EXPECT_EQ(controller.SetupRegs()[AlarmCmd], 1);

    // 10500 ms into the alarm, AlarmSec reads 10, so whole seconds are counted. Both valves are
    // closed, since 6300 < 10500.
    At(2000 + 10500);
    s = State();
    EXPECT_EQ(s[AlarmSec], 10);
    EXPECT_EQ(s[Inputs] & 0x0F, kValve1ClosedEnd | kValve2ClosedEnd);

    // The buzzer stops exactly 5 × 60000 ms after the alarm began, one millisecond after the
    // previous check, while the relay stays on.
    At(2000 + 5 * 60000 - 1);
    EXPECT_NE(State()[Inputs] & sim::kBuzzerBit, 0);
    At(2000 + 5 * 60000);
    s = State();
    EXPECT_EQ(s[Inputs] & sim::kBuzzerBit, 0) << "the sound lasts AlarmTime minutes";
    EXPECT_NE(s[Inputs] & kAlarmRelay, 0) << "the alarm itself goes on";
    EXPECT_EQ(s[AlarmSec], 300);

    // Writing AlarmCmd 0 stops the alarm and clears AlarmSec. Writing 1 is refused, as the
    // refused-writes test shows.
    ASSERT_EQ(Write(AlarmCmd, 0), WriteStatus::kOk);
    s = State();
    EXPECT_EQ(s[AlarmSec], 0);
    EXPECT_EQ(s[Inputs] & kAlarmRelay, 0);
    EXPECT_EQ(s[Valve1State], kValveClosed) << "valves stay closed after the stop";
}

// After a stop, a still-wet sensor counts SensorTime again from the stop. Stopping at 10000 means
// the alarm returns at 12000.
TEST_F(ControllerTest, SensorStillWetAfterTheStopAlarmsAgain) {
    controller.SetSensor(1, kSensorFlood);
    At(2000);
    ASSERT_NE(State()[Inputs] & kAlarmRelay, 0);
    At(10000);
    ASSERT_EQ(Write(AlarmCmd, 0), WriteStatus::kOk);
    At(11999);
    EXPECT_EQ(State()[Inputs] & kAlarmRelay, 0);
    At(12000);
    EXPECT_NE(State()[Inputs] & kAlarmRelay, 0);

    ASSERT_EQ(Write(AlarmCmd, 0), WriteStatus::kOk);
    controller.SetSensor(1, kSensorNormal);
    At(60000);
    EXPECT_EQ(State()[Inputs] & kAlarmRelay, 0);
}

// A 100 ms break restarts the count. The flood resumes at 1600 and alarms at 1600 + 2000 = 3600.
TEST_F(ControllerTest, FloodMustLastWithoutABreak) {
    controller.SetSensor(3, kSensorFlood);
    At(1500);
    controller.SetSensor(3, kSensorNormal);
    At(1600);
    controller.SetSensor(3, kSensorFlood);
    At(3599);
    EXPECT_EQ(State()[Inputs] & kAlarmRelay, 0);
    At(3600);
    EXPECT_NE(State()[Inputs] & kAlarmRelay, 0);
}

// Only kSensorFlood alarms. SetSensor refuses sensor numbers outside 1 to 4 and the value 4.
TEST_F(ControllerTest, OtherSensorCodesNeverAlarm) {
    controller.SetSensor(1, kSensorDisconnected);
    controller.SetSensor(2, kSensorShort);
    At(60000);
    const auto s = State();
    EXPECT_EQ(s[Sensor1State], kSensorDisconnected);
    EXPECT_EQ(s[Sensor2State], kSensorShort);
    EXPECT_EQ(s[Inputs] & kAlarmRelay, 0);
    EXPECT_FALSE(controller.SetSensor(0, kSensorFlood));
    EXPECT_FALSE(controller.SetSensor(5, kSensorFlood));
    EXPECT_FALSE(controller.SetSensor(1, 4));
}

// With SensorTime 0 the alarm is raised on the same tick, without advancing the clock.
TEST_F(ControllerTest, SensorTimeZeroAlarmsAtOnce) {
    ASSERT_EQ(Write(SensorTime, 0), WriteStatus::kOk);
    controller.SetSensor(4, kSensorFlood);
    EXPECT_NE(State()[Inputs] & kAlarmRelay, 0);
}

// Cleaning counts down whole seconds: 10500 ms in, 50 of 60 remain. A flood during cleaning is
// ignored, and once cleaning ends at 60000 and CleanCmd returns to 0, the flood is counted from
// that moment, alarming at 62000.
TEST_F(ControllerTest, CleaningCountsDownAndHoldsOffTheAlarm) {
    ASSERT_EQ(Write(CleanTime, 60), WriteStatus::kOk);
    ASSERT_EQ(Write(CleanCmd, 1), WriteStatus::kOk);
    EXPECT_EQ(State()[CleanSec], 60);
    EXPECT_EQ(controller.SetupRegs()[CleanCmd], 1);
    controller.SetSensor(1, kSensorFlood);
    At(10500);
    auto s = State();
    EXPECT_EQ(s[CleanSec], 50);
    EXPECT_EQ(s[Inputs] & kAlarmRelay, 0) << "cleaning: wet floors are expected";

    At(60000);
    s = State();
    EXPECT_EQ(s[CleanSec], 0);
    EXPECT_EQ(controller.SetupRegs()[CleanCmd], 0);
    At(61999);
    EXPECT_EQ(State()[Inputs] & kAlarmRelay, 0);
    At(62000);
    EXPECT_NE(State()[Inputs] & kAlarmRelay, 0) << "still wet SensorTime after the cleaning ended";
}

// The default CleanTime of 1800 leaves 1795 after 5 s. Writing 0 clears it at once.
TEST_F(ControllerTest, CleanCmdZeroEndsCleaningEarly) {
    ASSERT_EQ(Write(CleanCmd, 1), WriteStatus::kOk);
    At(5000);
    EXPECT_EQ(State()[CleanSec], 1795);
    ASSERT_EQ(Write(CleanCmd, 0), WriteStatus::kOk);
    EXPECT_EQ(State()[CleanSec], 0);
}

// BeepCmd counts down the remaining milliseconds (1000 − 400 = 600), and the buzzer goes off when
// it reaches zero.
TEST_F(ControllerTest, SoundTestBeepsForTheWrittenMilliseconds) {
    ASSERT_EQ(Write(BeepCmd, 1000), WriteStatus::kOk);
    EXPECT_NE(State()[Inputs] & sim::kBuzzerBit, 0);
    At(400);
    EXPECT_EQ(controller.SetupRegs()[BeepCmd], 600);
    At(1000);
    EXPECT_EQ(State()[Inputs] & sim::kBuzzerBit, 0);
}

TEST_F(ControllerTest, ButtonShowsInInputs) {
    controller.SetButton(true);
    EXPECT_NE(State()[Inputs] & kButton, 0);
    controller.SetButton(false);
    EXPECT_EQ(State()[Inputs] & kButton, 0);
}

// SettingsGeneration rises on a real change of a setting. Commands and rewriting the same address
// leave it unchanged.
TEST_F(ControllerTest, AddressChangeTakesEffectAndCountsAsASettingsChange) {
    const std::uint32_t before = controller.SettingsGeneration();
    ASSERT_EQ(Write(ModbusAdr, 7), WriteStatus::kOk);
    EXPECT_EQ(controller.Address(), 7);
    EXPECT_EQ(controller.Settings().modbusAdr, 7);
    EXPECT_GT(controller.SettingsGeneration(), before);

    const std::uint32_t settled = controller.SettingsGeneration();
    Write(ValveCmd, 1);
    Write(BeepCmd, 10);
    Write(ModbusAdr, 7);
    EXPECT_EQ(controller.SettingsGeneration(), settled) << "commands and unchanged values are not settings changes";
}

// Each refused write must leave the whole setup block unchanged, including multi-register writes
// whose early values were valid. The serial-number registers refuse writes by address, and an
// empty value list is refused as well.
TEST_F(ControllerTest, RefusedWritesChangeNothing) {
    struct Case {
        std::uint16_t first;
        std::vector<std::uint16_t> values;
        WriteStatus status;
    };
    const Case cases[] = {
        {ModbusAdr, {0}, WriteStatus::kIllegalValue},
        {ModbusAdr, {248}, WriteStatus::kIllegalValue},
        {ValveCmd, {2}, WriteStatus::kIllegalValue},
        {AlarmCmd, {1}, WriteStatus::kIllegalValue},
        {CleanCmd, {2}, WriteStatus::kIllegalValue},
        {SerNumLo, {1}, WriteStatus::kIllegalAddress},
        {SerNumHi, {1}, WriteStatus::kIllegalAddress},
        {11, {1, 2}, WriteStatus::kIllegalAddress},
        {12, {1}, WriteStatus::kIllegalAddress},
        {0, {}, WriteStatus::kIllegalAddress},
        // Valid values before a bad one must not be applied either.
        {ModbusAdr, {9, 1, 0, 0, 1234, 2, 3, 4, 1, 0, 77}, WriteStatus::kIllegalAddress},
        {MotorTime, {1234, 9, 9, 9, 9, 0, 0, 0}, WriteStatus::kIllegalAddress},
        {ModbusAdr, {9, 5}, WriteStatus::kIllegalValue},
    };
    // Captured once, because no case may change anything, so the block must stay equal to it
    // throughout.
    const auto before = controller.SetupRegs();
    for (const Case& c : cases) {
        EXPECT_EQ(controller.WriteSetup(c.first, c.values), c.status) << "first " << c.first;
        EXPECT_EQ(controller.SetupRegs(), before) << "first " << c.first;
    }
}

// A five-register write from MotorTime through Config0. Both the raw registers and the Settings
// view reflect every value, with Config0 reading back as the combined 0x0007.
TEST_F(ControllerTest, FunctionSixteenAppliesEveryValue) {
    const std::vector<std::uint16_t> values{3000, 2, 500, 60, kConfigValvesInTurn | 0x0006};
    ASSERT_EQ(controller.WriteSetup(MotorTime, values), WriteStatus::kOk);
    const auto setup = controller.SetupRegs();
    EXPECT_EQ(std::vector<std::uint16_t>(setup.begin() + MotorTime, setup.begin() + Config0 + 1), values);
    const auto settings = controller.Settings();
    EXPECT_EQ(settings.motorTime, 3000);
    EXPECT_EQ(settings.config0, 0x0007);
}

// In the boot loader, travel freezes halfway with no end bits set, the alarm stays off and the
// cleaning count is cleared. After StartApplication at 30000, the flood already present counts
// from there and alarms at 32000.
TEST_F(ControllerTest, BootLoaderStopsEverythingUntilTheApplicationStarts) {
    Write(ValveCmd, 1);
    Write(CleanCmd, 1);
    At(1000);
    controller.EnterBootLoader();
    EXPECT_TRUE(controller.InBootLoader());
    controller.SetSensor(1, kSensorFlood);
    At(30000);
    auto s = State();
    EXPECT_EQ(s[Valve1State], kValveUnknown) << "stopped half-way";
    EXPECT_EQ(s[Inputs] & 0x0F, 0);
    EXPECT_EQ(s[Inputs] & kAlarmRelay, 0) << "no alarm while the boot loader runs";
    EXPECT_EQ(s[CleanSec], 0);

    controller.StartApplication();
    EXPECT_FALSE(controller.InBootLoader());
    At(32000);
    EXPECT_NE(State()[Inputs] & kAlarmRelay, 0);
}

// The travel starts 4096 ms before the 32-bit tick wraps and is checked 10000 ms later, past the
// wrap. The 6000 ms close is still measured exactly.
TEST(ControllerClockTest, TravelIsTimedAcrossTheTickWrap) {
    std::uint32_t tick = 0xFFFFF000u;  // 4096 ms before the wrap
    Controller controller([&] { return tick; });
    const std::uint16_t close = 1;
    controller.WriteSetup(ValveCmd, std::span(&close, 1));
    tick += 3000;
    EXPECT_EQ(controller.StateRegs()[Valve1State], kValveUnknown);
    tick += 7000;  // past the wrap
    const auto s = controller.StateRegs();
    EXPECT_EQ(s[Valve1State], kValveClosed);
    EXPECT_EQ(s[Close1Ms], 6000);
}

// Settings given to the constructor take effect immediately: the address, both 0xFFFF halves of
// the serial number and Config0 exactly as passed.
TEST(ControllerClockTest, SettingsAreTakenFromTheStart) {
    sim::ControllerSettings settings;
    settings.modbusAdr = 17;
    settings.serialNumber = 0xFFFFFFFFu;
    settings.config0 = 0x0106;
    Controller controller([] { return 0u; }, settings);
    const auto setup = controller.SetupRegs();
    EXPECT_EQ(controller.Address(), 17);
    EXPECT_EQ(setup[SerNumLo], 0xFFFF);
    EXPECT_EQ(setup[SerNumHi], 0xFFFF);
    EXPECT_EQ(setup[Config0], 0x0106);
}

}  // namespace
