// Which edits of the settings page survive a settings block arriving: those
// the controller does not hold yet.
#include "monitor/setup_edits.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

using monitor::SetupField;
using device::SetupFields;
using monitor::SetupFieldSet;

using Block = std::array<std::uint16_t, protocol::kSetupRegCount>;

// Address 1, drive 2.5 s, sound 5 min, delay 2000 ms, cleaning 1800 s, together.
constexpr Block kRead = {1, 0, 0, 0, 2500, 5, 2000, 1800, 0, 0, 42, 0};

// The fields as the window shows kRead: the 2500 in the block appears as "2.5", and the others as
// their numbers.
SetupFields Shown() { return {1, "2.5", "5", "2000", "1800", 0}; }

// Each SetupField's value is used as its bit number in the set.
SetupFieldSet Set(std::initializer_list<SetupField> fields) {
    SetupFieldSet s;
    for (SetupField f : fields) s.set(static_cast<std::size_t>(f));
    return s;
}

// Each case starts from Shown(), applies its edit and marks as edited what differs from Shown().
// UnwrittenEdits keeps only edits the arriving block does not already hold. For example, "3"
// against a MotorTime of 3000 is held and dropped, while against 2500 it is kept.
TEST(SetupEdits, OnlyEditsTheControllerDoesNotHoldKeepTheUsersText) {
    // Returns kRead with one register replaced, as a block read after a write.
    const auto with = [](std::size_t reg, std::uint16_t value) {
        Block b = kRead;
        b[reg] = value;
        return b;
    };
    const struct {
        const char* what;
        std::function<void(SetupFields&)> edit;
        Block arriving;
        SetupFieldSet kept;
    } cases[] = {
        {"nothing edited", [](SetupFields&) {}, kRead, {}},
        {"cleaning time typed", [](SetupFields& f) { f.cleanTime = "33"; }, kRead, Set({SetupField::CleanTime})},
        {"the same number with blanks", [](SetupFields& f) { f.cleanTime = " 1800 "; }, kRead, {}},
        {"the same drive time with a comma", [](SetupFields& f) { f.motorTime = "2,5"; }, kRead, {}},
        {"drive time typed", [](SetupFields& f) { f.motorTime = "3"; }, kRead, Set({SetupField::MotorTime})},
        {"drive time written meanwhile", [](SetupFields& f) { f.motorTime = "3"; },
         with(protocol::MotorTime, 3000), {}},
        {"a field emptied", [](SetupFields& f) { f.alarmTime = ""; }, with(protocol::AlarmTime, 0),
         Set({SetupField::AlarmTime})},
        {"a number its register cannot hold", [](SetupFields& f) { f.sensorTime = "70000"; }, kRead,
         Set({SetupField::SensorTime})},
        {"valve mode", [](SetupFields& f) { f.valveMode = 1; }, kRead, Set({SetupField::ValveMode})},
        {"address", [](SetupFields& f) { f.modbusAdr = 12; }, kRead, Set({SetupField::ModbusAdr})},
        {"address the controller took", [](SetupFields& f) { f.modbusAdr = 12; }, with(protocol::ModbusAdr, 12),
         {}},
        {"several, one of them held",
         [](SetupFields& f) {
             f.cleanTime = "60";
             f.alarmTime = "7";
             f.valveMode = 1;
         },
         with(protocol::AlarmTime, 7), Set({SetupField::CleanTime, SetupField::ValveMode})},
    };
    // Shown() is called afresh for each case, so edits never carry over between cases.
    for (const auto& c : cases) {
        SetupFields entered = Shown();
        c.edit(entered);
        const SetupFieldSet edited = monitor::EditedFields(Shown(), entered);
        EXPECT_EQ(monitor::UnwrittenEdits(c.arriving, entered, edited), c.kept) << c.what;
    }
}

TEST(SetupEdits, AFieldTheUserLeftAloneNeverKeepsItsText) {
    // The window's field says 3 s while the controller holds 2.5 s, but the
    // window put it there itself: the controller's value wins.
    SetupFields shown = Shown();
    shown.motorTime = "3";
    // The edited set comes from comparing shown with itself, so it is empty; although "3" differs
    // from 2500, nothing is kept.
    EXPECT_TRUE(monitor::UnwrittenEdits(kRead, shown, monitor::EditedFields(shown, shown)).none());
}

}  // namespace
