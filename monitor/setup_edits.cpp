// Edited and unwritten fields of the settings page.
#include "monitor/setup_edits.h"

#include "device/setup_input.h"

namespace monitor {

namespace {

// Sets or clears the bit at the field's position in the enum, so the set's bit order follows the
// enum's.
void Mark(SetupFieldSet& set, SetupField f, bool on) { set.set(static_cast<std::size_t>(f), on); }

// Any register not named here counts as the valve mode field, so every write EncodeSetupWrites
// gives marks one of the six fields.
SetupField FieldOf(std::uint16_t reg) {
    switch (reg) {
        case protocol::ModbusAdr: return SetupField::ModbusAdr;
        case protocol::MotorTime: return SetupField::MotorTime;
        case protocol::AlarmTime: return SetupField::AlarmTime;
        case protocol::SensorTime: return SetupField::SensorTime;
        case protocol::CleanTime: return SetupField::CleanTime;
        default: return SetupField::ValveMode;
    }
}

}  // namespace

// Compares each of the six fields as they stand, so a field counts as edited even when its new
// content has the same meaning as the shown one.
SetupFieldSet EditedFields(const device::SetupFields& shown, const device::SetupFields& entered) {
    SetupFieldSet edited;
    Mark(edited, SetupField::ModbusAdr, shown.modbusAdr != entered.modbusAdr);
    Mark(edited, SetupField::MotorTime, shown.motorTime != entered.motorTime);
    Mark(edited, SetupField::AlarmTime, shown.alarmTime != entered.alarmTime);
    Mark(edited, SetupField::SensorTime, shown.sensorTime != entered.sensorTime);
    Mark(edited, SetupField::CleanTime, shown.cleanTime != entered.cleanTime);
    Mark(edited, SetupField::ValveMode, shown.valveMode != entered.valveMode);
    return edited;
}

// A field differs when EncodeSetupWrites(block, entered) needs a write to its register, or when
// its entry holds no value. Intersecting with `edited` means a field the user never touched never
// keeps its text, even if it is invalid. For example, an alarm time edited to the number the block
// already holds gives no write and is valid, so it drops out and the controller's form is shown.
SetupFieldSet UnwrittenEdits(device::SetupBlock block, const device::SetupFields& entered, const SetupFieldSet& edited) {
    SetupFieldSet differs;
    for (const device::RegisterWrite& w : EncodeSetupWrites(block, entered)) Mark(differs, FieldOf(w.reg), true);
    // No value yet (a field emptied, or a number its register cannot hold).
    Mark(differs, SetupField::MotorTime,
         Has(differs, SetupField::MotorTime) || !device::SetupInputValid(device::SetupInput::Seconds, entered.motorTime));
    // The three whole-number fields, each paired with a pointer to its entry so one loop checks
    // them all.
    for (auto [f, text] : {std::pair{SetupField::AlarmTime, &entered.alarmTime},
                           std::pair{SetupField::SensorTime, &entered.sensorTime},
                           std::pair{SetupField::CleanTime, &entered.cleanTime}})
        Mark(differs, f, Has(differs, f) || !device::SetupInputValid(device::SetupInput::Whole, *text));
    // A negative valve mode means no mode is chosen, so it is counted as having no value.
    Mark(differs, SetupField::ValveMode, Has(differs, SetupField::ValveMode) || entered.valveMode < 0);
    return edited & differs;
}

// Fields outside `which` keep what `into` already held.
void TakeFields(device::SetupFields& into, const device::SetupFields& from, const SetupFieldSet& which) {
    if (Has(which, SetupField::ModbusAdr)) into.modbusAdr = from.modbusAdr;
    if (Has(which, SetupField::MotorTime)) into.motorTime = from.motorTime;
    if (Has(which, SetupField::AlarmTime)) into.alarmTime = from.alarmTime;
    if (Has(which, SetupField::SensorTime)) into.sensorTime = from.sensorTime;
    if (Has(which, SetupField::CleanTime)) into.cleanTime = from.cleanTime;
    if (Has(which, SetupField::ValveMode)) into.valveMode = from.valveMode;
}

}  // namespace monitor
