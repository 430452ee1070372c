// The monitor window's settings page: the controller's settings as last read,
// the user's edits of them, and what writing them takes. A field the user
// has changed keeps the edit across re-reads until it is written or undone.
#pragma once
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/state_model.h"
#include "monitor/setup_edits.h"
#include "protocol/register_map.h"

class QButtonGroup;
class QGroupBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace monitor {

class BalloonHint;

class SettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    // A settings block read: every field the controller's, but for the
    // user's edits that the block does not hold yet.
    void ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount], const device::SetupView& v);
    // The controller is gone: the fields empty but for the user's edits,
    // which wait to be written once it answers again; nothing to write.
    void Clear();
    // "Записать" usable: the controller answers.
    void SetWritable(bool on);
    // True once a settings block has been shown in the current connection.
    bool Known() const { return known_; }

    // The changed settings as single-register writes, or nothing at all when
    // a field's text cannot be written (after an error box, the field
    // focused) or the user keeps the controller's address. Only once the
    // settings are Known.
    std::optional<std::vector<device::RegisterWrite>> ConfirmedWrites();
    // Every field back to what the controller holds, as last read.
    void Undo();
    // Esc in an edited field (the one with `focus`): that field back to the
    // controller's value; true when the key was taken.
    bool UndoFieldKey(QKeyEvent* key, const QWidget* focus);

    void AttachHints(BalloonHint& hints);

signals:
    // "Записать" clicked, or Enter in a field while it can be.
    void WriteRequested();
    // A refused field is about to take the focus: the page must be in front.
    void ShowMe();

private:
    device::SetupFields EnteredFields() const;
    void ShowFields(const device::SetupFields& f, const monitor::SetupFieldSet& which);
    void UpdateUndoButton();
    // A field whose text cannot be written: the box, then the field focused.
    void RefuseField(QLineEdit* field, const QString& caption, bool seconds);

    std::array<std::uint16_t, protocol::kSetupRegCount> setupRegs_{};
    bool known_ = false;
    // What the page last put into its fields: a field that differs holds an
    // edit of the user's. Its address is the up-down control's position, so
    // a register value outside 1..247, shown clamped, does not turn into a
    // write of its own.
    device::SetupFields shownFields_;

    QSpinBox* upDownModbusAdr_ = nullptr;
    QLineEdit* editModbusAdr_ = nullptr;
    QLineEdit* editMotorTime_ = nullptr;
    QLineEdit* editAlarmTime_ = nullptr;
    QLineEdit* editSensorTime_ = nullptr;
    QLineEdit* editCleanTime_ = nullptr;
    QGroupBox* radioGroupConfig0_ = nullptr;
    QButtonGroup* config0Items_ = nullptr;
    QPushButton* buttonWriteSetup_ = nullptr;
    QPushButton* buttonUndoSetup_ = nullptr;
};

}  // namespace monitor
