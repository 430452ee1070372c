// The monitor window's settings page: its fields and buttons, what they show
// of a settings block, the user's edits and the writes they make.
#include "monitor/ui/settings_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "device/setup_input.h"
#include "monitor/ui/balloon_hint.h"
#include "monitor/ui/page_widgets.h"
#include "shell/message_dialog.h"
#include "shell/confirm_dialog.h"

namespace monitor {

using page_widgets::Group;
using page_widgets::NamedLabel;

// Lays out a grid of five captioned fields, the two-choice valve group below them spanning both
// columns, and the undo and write buttons at the page's foot. shownFields_ holds what the
// controller last reported, and every edit is measured against it.
SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetSetup"));

    auto* form = new QFrame(this);
    form->setObjectName(QStringLiteral("PanelSetup"));
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);

    upDownModbusAdr_ = new QSpinBox(form);
    upDownModbusAdr_->setObjectName(QStringLiteral("UpDownModbusAdr"));
    // ShowSetup clamps incoming addresses into this same range.
    upDownModbusAdr_->setRange(1, 247);
    upDownModbusAdr_->setAccelerated(true);
    upDownModbusAdr_->setFixedWidth(96);
    upDownModbusAdr_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The spin box's own text field is taken so that Enter, Esc and the hints can treat it like
    // the other fields.
    editModbusAdr_ = upDownModbusAdr_->findChild<QLineEdit*>();
    editModbusAdr_->setObjectName(QStringLiteral("EditModbusAdr"));
    // After setRange the value is the minimum, 1. Seeding shownFields_ with it keeps the address
    // from counting as an edit before any read.
    shownFields_.modbusAdr = upDownModbusAdr_->value();

    // Each edit accepts only text matching its kind's pattern. The validator is parented to the
    // edit, so it lives exactly as long as the edit.
    const auto field = [form](const char* name, device::SetupInput kind) {
        auto* edit = new QLineEdit(form);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setFixedWidth(96);
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QString::fromUtf8(device::SetupInputPattern(kind))), edit));
        return edit;
    };
    // Only the valve time takes the Seconds pattern; the other three take whole numbers.
    editMotorTime_ = field("EditMotorTime", device::SetupInput::Seconds);
    editAlarmTime_ = field("EditAlarmTime", device::SetupInput::Whole);
    editSensorTime_ = field("EditSensorTime", device::SetupInput::Whole);
    editCleanTime_ = field("EditCleanTime", device::SetupInput::Whole);

    struct Row {
        QWidget* control;
        const char* caption;
    };
    // The order here is the order of the grid rows, 0 to 4; the valve group then takes row 5.
    const Row rows[] = {
        {upDownModbusAdr_, "Адрес MODBUS"},
        {editMotorTime_, "Длительность управления клапаном, с "},
        {editAlarmTime_, "Длительность звукового сигнала \"Авария\", мин "},
        {editSensorTime_, "Длительность задержки появления аварии, мс"},
        {editCleanTime_, "Длительность режима \"Уборка\", с"},
    };
    int line = 0;
    for (const Row& r : rows) {
        // The label is named after its control, e.g. "EditMotorTimeLabel".
        QLabel* label = NamedLabel(r.control->objectName() + QStringLiteral("Label"), QString::fromUtf8(r.caption), form);
        label->setBuddy(r.control);
        // ConfirmedWrites reads this property back to name the field in its error message.
        r.control->setProperty("caption", label->text());
        grid->addWidget(r.control, line, 0, Qt::AlignLeft);
        grid->addWidget(label, line, 1);
        ++line;
    }

    radioGroupConfig0_ = Group(QStringLiteral("Управление двумя клапанами"), form);
    radioGroupConfig0_->setObjectName(QStringLiteral("RadioGroupConfig0"));
    config0Items_ = new QButtonGroup(radioGroupConfig0_);
    auto* items = new QHBoxLayout(radioGroupConfig0_);
    items->setSpacing(24);
    int id = 0;
    // The ids 0 and 1 follow this order, and they are the valveMode values that ShowFields and
    // EnteredFields use.
    for (const QString& text : {QStringLiteral("Одновременно"), QStringLiteral("По очереди")}) {
        auto* item = new QRadioButton(text, radioGroupConfig0_);
        item->setObjectName(QStringLiteral("RadioGroupConfig0Item%1").arg(id));
        config0Items_->addButton(item, id++);
        items->addWidget(item);
    }
    items->addStretch(1);
    grid->addWidget(radioGroupConfig0_, line++, 0, 1, 2);
    // Captions take the spare width, so the 96-pixel controls stay in one aligned column.
    grid->setColumnStretch(1, 1);

    buttonWriteSetup_ = new QPushButton(QStringLiteral("Записать"), this);
    buttonWriteSetup_->setObjectName(QStringLiteral("ButtonWriteSetup"));
    buttonWriteSetup_->setMinimumSize(140, 34);
    buttonWriteSetup_->setDefault(true);
    connect(buttonWriteSetup_, &QPushButton::clicked, this, &SettingsPage::WriteRequested);
    // Enter in a field writes, as the page's default button would in a dialog.
    for (QLineEdit* edit : {editModbusAdr_, editMotorTime_, editAlarmTime_, editSensorTime_, editCleanTime_}) {
        // Enter writes only while the button is enabled: Clear disables it, and SetWritable alone
        // turns it back on.
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (buttonWriteSetup_->isEnabled()) emit WriteRequested();
        });
    }

    buttonUndoSetup_ = new QPushButton(QStringLiteral("Отменить изменения"), this);
    buttonUndoSetup_->setObjectName(QStringLiteral("ButtonUndoSetup"));
    buttonUndoSetup_->setMinimumSize(140, 34);
    buttonUndoSetup_->setAutoDefault(false);
    // Starts disabled, since nothing has been edited before the first read.
    buttonUndoSetup_->setEnabled(false);
    connect(buttonUndoSetup_, &QPushButton::clicked, this, &SettingsPage::Undo);
    // Enabled while a field holds an edit of the user's.
    for (QLineEdit* edit : {editMotorTime_, editAlarmTime_, editSensorTime_, editCleanTime_})
        connect(edit, &QLineEdit::textChanged, this, &SettingsPage::UpdateUndoButton);
    // Moving the address or picking a valve mode counts as an edit as well.
    connect(upDownModbusAdr_, &QSpinBox::valueChanged, this, &SettingsPage::UpdateUndoButton);
    connect(config0Items_, &QButtonGroup::idToggled, this, &SettingsPage::UpdateUndoButton);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(buttonUndoSetup_);
    buttons->addWidget(buttonWriteSetup_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(form);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

// setupRegs_ keeps the raw block, because ConfirmedWrites encodes its writes against it. An
// address outside 1 to 247 is shown clamped: 0 shows as 1, 250 as 247.
void SettingsPage::ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount], const device::SetupView& v) {
    std::copy(std::begin(regs), std::end(regs), setupRegs_.begin());
    const device::SetupFields fresh{std::clamp(v.modbusAdr, upDownModbusAdr_->minimum(), upDownModbusAdr_->maximum()),
                                     v.motorTime, v.alarmTime, v.sensorTime, v.cleanTime, v.valveMode};
    // A field the user has changed, to a value the controller does not
    // hold, keeps the user's text until it is written or discarded.
    const device::SetupFields entered = EnteredFields();
    // Edits are found against the fields shown before this read. The resulting set holds the
    // fields that stay as typed, and ~kept refreshes every other field.
    const monitor::SetupFieldSet kept =
        monitor::UnwrittenEdits(device::SetupBlock(regs), entered, monitor::EditedFields(shownFields_, entered));
    // shownFields_ is updated before ShowFields, so the undo button is judged against the fresh
    // block.
    shownFields_ = fresh;
    ShowFields(fresh, ~kept);
    known_ = true;
}

// Blanks only the fields without an edit, both on screen and in shownFields_, so a field the user
// is typing in keeps its text.
void SettingsPage::Clear() {
    // The address keeps its value.
    device::SetupFields none;
    none.modbusAdr = upDownModbusAdr_->value();
    const monitor::SetupFieldSet clean = ~monitor::EditedFields(shownFields_, EnteredFields());
    monitor::TakeFields(shownFields_, none, clean);
    ShowFields(none, clean);
    // Stays disabled until SetWritable turns it on again.
    buttonWriteSetup_->setEnabled(false);
    known_ = false;
}

void SettingsPage::SetWritable(bool on) { buttonWriteSetup_->setEnabled(on); }

void SettingsPage::RefuseField(QLineEdit* field, const QString& caption, bool seconds) {
    // The seconds limit is written with the user's separator: with ',' it reads "65,535".
    const QString max =
        seconds ? QStringLiteral("65%1535").arg(page_widgets::DecimalSeparator()) : QStringLiteral("65535");
    shell::ShowErrorBox(window(),
                 QStringLiteral("Настройки не записаны.\nНедопустимое значение \"%1\": допустимо от 0 до %2.")
                     .arg(caption.trimmed(), max),
                 QStringLiteral("Ошибка"));
    // ShowMe makes the window switch to this page, so the focused and selected field is in sight
    // for the user to retype.
    emit ShowMe();
    field->setFocus();
    field->selectAll();
}

// Checks the four text fields in order and refuses the first invalid one. The address needs no
// check, since the spin box only holds 1 to 247. It then encodes the writes against the last block
// read and asks before any address change; nullopt means nothing is to be written.
std::optional<std::vector<device::RegisterWrite>> SettingsPage::ConfirmedWrites() {
    struct Field {
        QLineEdit* edit;
        device::SetupInput kind;
    };
    const Field fields[] = {
        {editMotorTime_, device::SetupInput::Seconds},
        {editAlarmTime_, device::SetupInput::Whole},
        {editSensorTime_, device::SetupInput::Whole},
        {editCleanTime_, device::SetupInput::Whole},
    };
    for (const Field& f : fields) {
        if (!device::SetupInputValid(f.kind, f.edit->text().toStdString())) {
            RefuseField(f.edit, f.edit->property("caption").toString(), f.kind == device::SetupInput::Seconds);
            return std::nullopt;
        }
    }
    device::SetupFields entered = EnteredFields();
    // An address the up-down control could only show clamped stays as the
    // controller holds it unless the user moved the control.
    if (entered.modbusAdr == shownFields_.modbusAdr) entered.modbusAdr = setupRegs_[protocol::ModbusAdr];
    std::vector<device::RegisterWrite> writes = device::EncodeSetupWrites(setupRegs_, entered);
    // The question defaults to No, so Enter alone does not move the controller to a new address.
    for (const device::RegisterWrite& w : writes) {
        // The program follows the controller to its new address; the user
        // says so first, and Enter alone does not.
        if (w.reg == protocol::ModbusAdr &&
            !shell::AskYesNo(window(),
                      QStringLiteral("Изменить адрес MODBUS устройства с %1 на %2 ?\nОпрос продолжится по "
                                     "новому адресу.")
                          .arg(setupRegs_[protocol::ModbusAdr])
                          .arg(w.value),
                      QStringLiteral("Внимание"), shell::DefaultAnswer::No))
            return std::nullopt;
    }
    return writes;
}

// All bits are set, so every field returns to the last values read.
void SettingsPage::Undo() { ShowFields(shownFields_, monitor::SetupFieldSet().set()); }

// Only a bare Esc counts, and only when the focused field holds an edit; that one field is
// restored. Returning true tells the caller the key was used. Esc in an unedited field, or with a
// modifier, returns false.
bool SettingsPage::UndoFieldKey(QKeyEvent* key, const QWidget* focus) {
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    using monitor::SetupField;
    // The up-down control holds the focus for its text field.
    const std::pair<QWidget*, SetupField> fields[] = {
        {upDownModbusAdr_, SetupField::ModbusAdr},
        {editModbusAdr_, SetupField::ModbusAdr}, {editMotorTime_, SetupField::MotorTime},
        {editAlarmTime_, SetupField::AlarmTime}, {editSensorTime_, SetupField::SensorTime},
        {editCleanTime_, SetupField::CleanTime},
    };
    const monitor::SetupFieldSet edited = monitor::EditedFields(shownFields_, EnteredFields());
    for (const auto& [widget, field] : fields) {
        if (widget != focus || !monitor::Has(edited, field)) continue;
        // The bit index is the field's enumerator value.
        ShowFields(shownFields_, monitor::SetupFieldSet().set(static_cast<std::size_t>(field)));
        return true;
    }
    return false;
}

device::SetupFields SettingsPage::EnteredFields() const {
    device::SetupFields f;
    f.modbusAdr = upDownModbusAdr_->value();
    f.motorTime = editMotorTime_->text().toStdString();
    f.alarmTime = editAlarmTime_->text().toStdString();
    f.sensorTime = editSensorTime_->text().toStdString();
    f.cleanTime = editCleanTime_->text().toStdString();
    // checkedId gives -1 while no button is checked.
    f.valveMode = config0Items_->checkedId();
    return f;
}

void SettingsPage::ShowFields(const device::SetupFields& f, const monitor::SetupFieldSet& which) {
    using monitor::Has;
    using monitor::SetupField;
    // setValue emits valueChanged, which also updates the undo button; the call at the end covers
    // the fields that send no signal here.
    if (Has(which, SetupField::ModbusAdr)) upDownModbusAdr_->setValue(f.modbusAdr);
    const std::pair<QLineEdit*, const std::string*> texts[] = {
        {editMotorTime_, &f.motorTime}, {editAlarmTime_, &f.alarmTime},
        {editSensorTime_, &f.sensorTime}, {editCleanTime_, &f.cleanTime},
    };
    const SetupField textFields[] = {SetupField::MotorTime, SetupField::AlarmTime, SetupField::SensorTime,
                                     SetupField::CleanTime};
    for (std::size_t i = 0; i < std::size(texts); ++i)
        if (Has(which, textFields[i])) texts[i].first->setText(QString::fromStdString(*texts[i].second));
    if (Has(which, SetupField::ValveMode)) {
        // A mode with no button, such as -1 after Clear, unchecks both buttons. An exclusive group
        // will not uncheck its checked button, so exclusivity is lifted for the loop.
        if (QAbstractButton* item = config0Items_->button(f.valveMode)) {
            item->setChecked(true);
        } else {
            config0Items_->setExclusive(false);
            for (QAbstractButton* b : config0Items_->buttons()) b->setChecked(false);
            config0Items_->setExclusive(true);
        }
    }
    // Shown and entered fields may now match, so the undo button is judged again.
    UpdateUndoButton();
}

void SettingsPage::UpdateUndoButton() {
    // Any field that differs from the last values shown enables the button.
    buttonUndoSetup_->setEnabled(monitor::EditedFields(shownFields_, EnteredFields()).any());
}

void SettingsPage::AttachHints(BalloonHint& hints) {
    const struct {
        QWidget* control;
        QString hint;
    } rows[] = {
        {editModbusAdr_, QStringLiteral("Допустимые значения 1...247")},
        {editMotorTime_, QStringLiteral("Максимально допустимая длительность управления клапаном\nЕсли датчик "
                                       "показывает завершение операции, то длительность будет меньше...")},
        {editAlarmTime_, QStringLiteral("Задаёт в течение какого времени будет звуковой сигнал на срабатывание "
                                       "датчика затопления ...")},
        {editSensorTime_, QStringLiteral("Задаёт минимальную длительность срабатывания датчика затопления до "
                                        "появления аварии...")},
        {editCleanTime_, QStringLiteral("Задаёт длительность режима \"Уборка\"...\nЧерез этот интервал времени "
                                       "режим \"Уборка\" автоматически завершается...")},
    };
    // Attaches each row's hint text to its control.
    for (const auto& r : rows) hints.Attach(r.control, r.hint);
    // The up-down control's arrows belong to the address field too.
    hints.Attach(upDownModbusAdr_, editModbusAdr_->toolTip());
}

}  // namespace monitor
