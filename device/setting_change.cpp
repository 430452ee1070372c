/*
 * Applies setting edits to the text fields decoded from a controller's setup block. Changes apply
 * in list order, so a later change to the same key wins. The address and valve mode are parsed as
 * integers, and the times are kept as the given text.
 */
#include "device/setting_change.h"

namespace device {

SetupFields FieldsWithChanges(SetupBlock block, const std::vector<SettingChange>& changes) {
    // A point as the separator: the fields are read back with TextToFloat,
    // which takes either.
    const SetupView view = DecodeSetup(block, '.');
    // Fields start from the block's current values, so any key absent from `changes` keeps its
    // value.
    SetupFields fields{view.modbusAdr, view.motorTime, view.alarmTime, view.sensorTime, view.cleanTime, view.valveMode};
    for (const SettingChange& c : changes) {
        switch (c.key) {
            case SettingKey::kAddress: fields.modbusAdr = std::stoi(c.value); break;
            case SettingKey::kMotorTime: fields.motorTime = c.value; break;
            case SettingKey::kAlarmTime: fields.alarmTime = c.value; break;
            case SettingKey::kSensorTime: fields.sensorTime = c.value; break;
            case SettingKey::kCleanTime: fields.cleanTime = c.value; break;
            case SettingKey::kValves: fields.valveMode = std::stoi(c.value); break;
        }
    }
    return fields;
}

}  // namespace device
