// The monitor's main window: start, close, menu commands, the thread's
// reports and the writes it queues. The controls are built in
// main_brenvolt_layout_form.cpp.
#include "monitor/ui/monitor_window.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>

#include "monitor/ui/alarm_banner.h"
#include "journal/journal_recorder.h"
#include "monitor/ui/balloon_hint.h"
#include "monitor/ui/journal_page.h"
#include "device/setup_input.h"
#include "monitor/ui/indicator_lamp.h"
#include "device/state_model.h"
#include "device/write_feedback.h"
#include "platform/decimal_separator.h"
#include "platform/tick.h"
#include "settings/data_dir.h"
#include "settings/form_pos.h"
#include "settings/ini_store.h"
#include "settings/program_settings.h"
#include "shell/form.h"
#include "shell/form_about.h"
#include "shell/form_debug.h"
#include "shell/form_message.h"
#include "shell/form_ok_dialog.h"
#include "shell/form_setup.h"
#include "shell/pictures.h"
#include "shell/skin_manager.h"
#include "shell/status_panel.h"
#include "shell/widget_bounds.h"

namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Text(const std::string& s) { return QString::fromStdString(s); }

QColor Colour(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

const QString kErrorCaption = QStringLiteral("Ошибка");

}  // namespace

MonitorWindow::MonitorWindow(QWidget* parent)
    : QMainWindow(parent), skins_(std::make_unique<SkinManager>(Program::Brenvolt)) {
    setObjectName(QString::fromUtf8(form_names::kMainBrenvolt));
    bounds_ = new WidgetBounds(this);
    hints_ = new BalloonHint(this);
    BuildControls();
    BuildAlarmSignals();
    // Construction: the data folder, and the first page in front.
    SetProgramDataDir(Program::Brenvolt);
    PageControl1->setCurrentIndex(0);
    connect(skins_.get(), &SkinManager::SkinApplied, this, &MonitorWindow::ApplyWindowStyle);
    FormCreate();
}

MonitorWindow::~MonitorWindow() {
    // Reports still on their way are served while the thread ends; they find
    // the controls intact, since nothing of the window is gone yet.
    closing_ = true;
    StopThread();
}

// ---- start and close ----

void MonitorWindow::FormCreate() {
    OpenProgramSettings(Program::Brenvolt);
    OpenJournal();
    ConnParams.Load();
    statusPanels_[0]->setText(Text(ConnParams.Describe()));
    SlaveAdr = ReadSlave();
    ShowSlave();
    keepInTray_ = ReadKeepInTray();
    ClearState();
    LoadSkinSettings(*skins_);
    localNetInterface_ = ReadLocalNetInterface();
    StartThread();
}

void MonitorWindow::FormShow() {
    LoadFormPos(bounds_);
    ApplySkinOptions(*skins_);
}

void MonitorWindow::FormClose() {
    closing_ = true;
    WriteSlave(SlaveAdr);
    SaveFormPos(bounds_);
    SaveSkinSettings(*skins_);
    CloseIniFile();
    StopThread();
    // After the thread's last reports.
    if (journal_) journal_->ProgramClosed();
}

void MonitorWindow::showEvent(QShowEvent* e) {
    if (!fontsKept_) {
        fontsKept_ = true;
        KeepFormFonts(this);
    }
    QMainWindow::showEvent(e);
    // Coming back from the taskbar is no new show.
    if (!e->spontaneous()) FormShow();
}

void MonitorWindow::closeEvent(QCloseEvent* e) {
    if (!closing_ && HideToTray()) {
        e->ignore();
        return;
    }
    // The close box (a spontaneous close) during a leak asks first; the menu
    // asks before it closes, a stop signal or the session's end never asks.
    if (!closing_ && !quitting_ && e->spontaneous() && !ConfirmEnd()) {
        e->ignore();
        return;
    }
    if (!closing_) FormClose();
    QMainWindow::closeEvent(e);
}

// ---- keys ----

bool MonitorWindow::FormKeyDown(QKeyEvent* key) {
    if (UndoFieldKey(key)) return true;
    if (!IsDebugWindowKey(key)) return false;
    mDebugClick();
    return true;
}

void MonitorWindow::keyPressEvent(QKeyEvent* e) {
    if (FormKeyDown(e)) return;
    QMainWindow::keyPressEvent(e);
}

bool MonitorWindow::eventFilter(QObject* watched, QEvent* e) {
    // Key preview: the window sees a key before the control with the focus.
    if (e->type() == QEvent::KeyPress && watched != this && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && FormKeyDown(static_cast<QKeyEvent*>(e)))
        return true;
    return QMainWindow::eventFilter(watched, e);
}

// ---- menu ----

void MonitorWindow::mSetupClick() {
    auto dialog = std::make_unique<ConnectionDialog>(this, ConnParams, Program::Brenvolt, skins_.get());
    dialog->SetTrayAvailable(TrayAvailable());
    const int result = RunModal(dialog);
    if (!dialog) return;  // the window went while the dialog ran
    if (result == QDialog::Accepted) {
        bool restart = false;
        if (dialog->Changed) {
            ConnParams.Assign(dialog->PortCopy);
            ConnParams.Save();
            statusPanels_[0]->setText(Text(ConnParams.Describe()));
            restart = true;
        }
        keepInTray_ = ReadKeepInTray();
        const std::uint8_t slave = ReadSlave();
        if (slave != SlaveAdr) {
            SlaveAdr = slave;
            ShowSlave();
            restart = true;
        }
        // OK without a change tries a port that did not open again at once.
        if (restart || !thread_ || thread_->GetStatus() == TS_OPEN_ERROR) StartThread();
        if (IniFile) IniFile->Save();
    } else if (dialog->SavedSkinName != skins_->SkinName()) {
        skins_->SetSkinName(dialog->SavedSkinName);
    }
}

void MonitorWindow::mDebugClick() {
    OpenDebugWindow(this);
    // What the journal told before there was a window to show it.
    for (const QString& text : std::exchange(journalNotices_, {})) AddDebugLine(text);
}

void MonitorWindow::mAboutClick() { ShowAbout(this, Program::Brenvolt); }

void MonitorWindow::mCloseClick() {
    if (!ConfirmEnd()) return;
    quitting_ = true;
    close();
}

// ---- commands ----

void MonitorWindow::RunCommand(const char* button) {
    for (const monitor::ControlCommand& c : monitor::kControlCommands) {
        if (std::string_view(c.button) != button) continue;
        QueueWrite(c.reg, c.value);
        if (thread_) statusPanels_[2]->setText(Text(CommandFeedbackText(c, monitor::CommandOutcome::Sent)));
    }
}

void MonitorWindow::ButtonStopAlarmClick() { RunCommand("ButtonStopAlarm"); }
void MonitorWindow::ButtonCleanStartClick() { RunCommand("ButtonCleanStart"); }
void MonitorWindow::ButtonCleanStopClick() { RunCommand("ButtonCleanStop"); }
void MonitorWindow::ButtonClapOpenClick() { RunCommand("ButtonClapOpen"); }
void MonitorWindow::ButtonCloseClapClick() { RunCommand("ButtonCloseClap"); }
void MonitorWindow::ButtonBeepClick() { RunCommand("ButtonBeep"); }

void MonitorWindow::RefuseField(QLineEdit* field, const QString& caption, bool seconds) {
    const QString max = seconds ? QStringLiteral("65%1535").arg(DecimalSeparator()) : QStringLiteral("65535");
    ShowErrorBox(this,
                 QStringLiteral("Настройки не записаны.\nНедопустимое значение \"%1\": допустимо от 0 до %2.")
                     .arg(caption.trimmed(), max),
                 kErrorCaption);
    PageControl1->setCurrentWidget(TabSheetSetup);
    field->setFocus();
    field->selectAll();
}

void MonitorWindow::ButtonWriteSetupClick() {
    if (!thread_) return;
    if (setupKnown_) {
        struct Field {
            QLineEdit* edit;
            monitor::SetupInput kind;
        };
        const Field fields[] = {
            {EditMotorTime, monitor::SetupInput::Seconds},
            {EditAlarmTime, monitor::SetupInput::Whole},
            {EditSensorTime, monitor::SetupInput::Whole},
            {EditCleanTime, monitor::SetupInput::Whole},
        };
        for (const Field& f : fields) {
            if (!monitor::SetupInputValid(f.kind, f.edit->text().toStdString())) {
                RefuseField(f.edit, f.edit->property("caption").toString(), f.kind == monitor::SetupInput::Seconds);
                return;
            }
        }
        monitor::SetupFields entered = EnteredFields();
        // An address the up-down control could only show clamped stays as
        // the controller holds it unless the user moved the control.
        if (entered.modbusAdr == shownFields_.modbusAdr) entered.modbusAdr = setupRegs_[modbus::ModbusAdr];
        const std::vector<monitor::RegisterWrite> writes = monitor::EncodeSetupWrites(setupRegs_, entered);
        for (const monitor::RegisterWrite& w : writes) {
            // The program follows the controller to its new address; the
            // user says so first, and Enter alone does not.
            if (w.reg == modbus::ModbusAdr &&
                !AskYesNo(this,
                          QStringLiteral("Изменить адрес MODBUS устройства с %1 на %2 ?\nОпрос продолжится по "
                                         "новому адресу.")
                              .arg(setupRegs_[modbus::ModbusAdr])
                              .arg(w.value),
                          QStringLiteral("Внимание"), DefaultAnswer::No))
                return;
        }
        for (const monitor::RegisterWrite& w : writes) QueueWrite(w.reg, w.value);
    }
    QueueReadSetup();
}

void MonitorWindow::ButtonUndoSetupClick() {
    ShowFields(shownFields_, monitor::SetupFieldSet().set());
}

bool MonitorWindow::UndoFieldKey(QKeyEvent* key) {
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    using monitor::SetupField;
    // The up-down control holds the focus for its text field.
    const std::pair<QWidget*, SetupField> fields[] = {
        {UpDownModbusAdr, SetupField::ModbusAdr},
        {EditModbusAdr, SetupField::ModbusAdr}, {EditMotorTime, SetupField::MotorTime},
        {EditAlarmTime, SetupField::AlarmTime}, {EditSensorTime, SetupField::SensorTime},
        {EditCleanTime, SetupField::CleanTime},
    };
    const monitor::SetupFieldSet edited = monitor::EditedFields(shownFields_, EnteredFields());
    for (const auto& [widget, field] : fields) {
        if (widget != focusWidget() || !monitor::Has(edited, field)) continue;
        ShowFields(shownFields_, monitor::SetupFieldSet().set(static_cast<std::size_t>(field)));
        return true;
    }
    return false;
}

monitor::SetupFields MonitorWindow::EnteredFields() const {
    monitor::SetupFields f;
    f.modbusAdr = UpDownModbusAdr->value();
    f.motorTime = EditMotorTime->text().toStdString();
    f.alarmTime = EditAlarmTime->text().toStdString();
    f.sensorTime = EditSensorTime->text().toStdString();
    f.cleanTime = EditCleanTime->text().toStdString();
    f.valveMode = config0Items_->checkedId();
    return f;
}

void MonitorWindow::ShowFields(const monitor::SetupFields& f, const monitor::SetupFieldSet& which) {
    using monitor::Has;
    using monitor::SetupField;
    if (Has(which, SetupField::ModbusAdr)) UpDownModbusAdr->setValue(f.modbusAdr);
    const std::pair<QLineEdit*, const std::string*> texts[] = {
        {EditMotorTime, &f.motorTime}, {EditAlarmTime, &f.alarmTime},
        {EditSensorTime, &f.sensorTime}, {EditCleanTime, &f.cleanTime},
    };
    const SetupField textFields[] = {SetupField::MotorTime, SetupField::AlarmTime, SetupField::SensorTime,
                                     SetupField::CleanTime};
    for (std::size_t i = 0; i < std::size(texts); ++i)
        if (Has(which, textFields[i])) texts[i].first->setText(Text(*texts[i].second));
    if (Has(which, SetupField::ValveMode)) {
        if (QAbstractButton* item = config0Items_->button(f.valveMode)) {
            item->setChecked(true);
        } else {
            config0Items_->setExclusive(false);
            for (QAbstractButton* b : config0Items_->buttons()) b->setChecked(false);
            config0Items_->setExclusive(true);
        }
    }
    UpdateUndoButton();
}

void MonitorWindow::UpdateUndoButton() {
    ButtonUndoSetup->setEnabled(monitor::EditedFields(shownFields_, EnteredFields()).any());
}
// ---- operations ----

void MonitorWindow::QueueWrite(std::uint16_t reg, std::uint32_t value) {
    if (!thread_) return;
    const auto word = static_cast<std::uint16_t>(value & 0xFFFF);
    thread_->AddWriteTask(reg, 1, &word);
}

void MonitorWindow::QueueReadSetup() {
    if (thread_) thread_->AddReadSetupTask();
}

void MonitorWindow::StartThread() {
    StopThread();
    auto thread = std::make_unique<monitor::PollThread>(this, ConnParams, SlaveAdr);
    thread->LocalInterface = localNetInterface_;
    if (journal_) journal_->SetAddress(SlaveAdr);
    if (!thread->Start()) return;  // the system refused a thread: the window shows no status change
    thread_ = std::move(thread);
}

void MonitorWindow::StopThread() {
    if (!thread_) return;
    // Waiting serves the thread's reports, so one in flight cannot block it.
    thread_->TerminateAndWait();
    thread_.reset();
}

void MonitorWindow::ClearState() {
    LabelSerNum->setText(Text(monitor::kSerNumEmpty));
    const monitor::StateView empty = monitor::EmptyStateView();
    for (std::size_t i = 0; i < LabelSens.size(); ++i) LabelSens[i]->setText(Text(empty.sens[i]));
    for (std::size_t i = 0; i < LabelV.size(); ++i) LabelV[i]->setText(Text(empty.valves[i]));
    for (QLabel* value : {LabelAlarmSec, LabelCleaning, LabelVer, LabelCS, LabelOpenSec1, LabelCloseSec1, LabelOver1,
                          LabelOpenSec2, LabelCloseSec2, LabelOver2})
        value->clear();
    for (std::size_t i = 0; i < Shapes.size(); ++i) Shapes[i]->SetBrushColor(Colour(empty.indicators[i]));
    // The settings fields empty, but for the user's edits: they wait to be
    // written once the controller answers again. The address keeps its value.
    monitor::SetupFields none;
    none.modbusAdr = UpDownModbusAdr->value();
    const monitor::SetupFieldSet clean = ~monitor::EditedFields(shownFields_, EnteredFields());
    monitor::TakeFields(shownFields_, none, clean);
    ShowFields(none, clean);
    TabSheetCtrl->setEnabled(false);
    ButtonWriteSetup->setEnabled(false);
    setupKnown_ = false;
    ShowAlarm({});  // nothing fresh is known of an alarm either
}

// ---- reports ----

void MonitorWindow::ShowStatus(int status) {
    if (closing_) return;
    switch (status) {
        // Red is the leak's colour alone: nothing to talk to yet is grey, a
        // line without an answer amber.
        case TS_NOT_USED:
        case TS_OPENING:
            SetStateImage(kGreyBall);
            ClearState();
            break;
        case TS_OPEN_ERROR:
        case TS_PORT_OPEN:
            SetStateImage(kYellowBall);
            ClearState();
            break;
        case TS_CONNECTED:
            SetStateImage(kGreenBall);
            break;
        default:
            return;  // never published
    }
    status_ = status;
    SetStatusText(QString::fromUtf8(StatusText(status)), status);
    // Nothing to poll yet (a first start): where to choose the connection.
    if (status == TS_NOT_USED && ConnParams.Describe().empty())
        LabelState->setText(LabelState->text() + QStringLiteral("\nУкажите порт: \"Файл > Настройки ...\""));
    if (journal_) status == TS_CONNECTED ? journal_->Connected() : journal_->Lost();
    if (status != TS_CONNECTED) TellNotices({monitor::NoticeEvent::Kind::kLost, platform::TickCount(), {}});
    UpdateTray();
}

void MonitorWindow::ShowStatusNote(int status, const std::string& note) {
    if (closing_) return;
    SetStatusText(Text(std::string(StatusText(status)) + (note.empty() ? "" : " " + note)), status);
    UpdateTray();
}

void MonitorWindow::ShowState(const std::uint16_t (&regs)[modbus::kStateRegCount]) {
    const monitor::StateView v = monitor::DecodeState(monitor::StateBlock(regs), DecimalSeparator().toLatin1());
    for (std::size_t i = 0; i < LabelSens.size(); ++i) LabelSens[i]->setText(Text(v.sens[i]));
    for (std::size_t i = 0; i < LabelV.size(); ++i) LabelV[i]->setText(Text(v.valves[i]));
    LabelAlarmSec->setText(Text(v.alarmSec));
    LabelCleaning->setText(Text(v.cleaning));
    LabelVer->setText(Text(v.ver));
    LabelCS->setText(Text(v.cs));
    LabelOpenSec1->setText(Text(v.openSec1));
    LabelCloseSec1->setText(Text(v.closeSec1));
    LabelOver1->setText(Text(v.over1));
    LabelOpenSec2->setText(Text(v.openSec2));
    LabelCloseSec2->setText(Text(v.closeSec2));
    LabelOver2->setText(Text(v.over2));
    for (std::size_t i = 0; i < Shapes.size(); ++i) Shapes[i]->SetBrushColor(Colour(v.indicators[i]));
    TabSheetCtrl->setEnabled(true);
    ButtonWriteSetup->setEnabled(true);
    const monitor::AlarmSummary alarm = monitor::SummariseAlarm(monitor::StateBlock(regs));
    ShowAlarm(alarm);
    TellNotices({monitor::NoticeEvent::Kind::kState, platform::TickCount(), alarm});
    // After the alarm is out: the journal never comes before it.
    if (journal_) {
        journal_->StateRead(journal::StateBlock(regs));
        if (journalPage_->isVisible()) journalPage_->RefreshIfChanged();
    }
}

void MonitorWindow::ShowSetup(const std::uint16_t (&regs)[modbus::kSetupRegCount]) {
    std::copy(std::begin(regs), std::end(regs), setupRegs_.begin());
    const monitor::SetupView v = monitor::DecodeSetup(monitor::SetupBlock(regs), DecimalSeparator().toLatin1());
    LabelSerNum->setText(Text(v.serNum));
    const monitor::SetupFields fresh{std::clamp(v.modbusAdr, UpDownModbusAdr->minimum(), UpDownModbusAdr->maximum()),
                                     v.motorTime, v.alarmTime, v.sensorTime, v.cleanTime, v.valveMode};
    // A field the user has changed, to a value the controller does not
    // hold, keeps the user's text until it is written or discarded.
    const monitor::SetupFields entered = EnteredFields();
    const monitor::SetupFieldSet kept =
        monitor::UnwrittenEdits(monitor::SetupBlock(regs), entered, monitor::EditedFields(shownFields_, entered));
    shownFields_ = fresh;
    ShowFields(fresh, ~kept);
    setupKnown_ = true;
    if (journal_) journal_->SetupRead(journal::SetupBlock(regs));
}

void MonitorWindow::DeviceLost() {
    if (closing_) return;
    ClearState();
    if (journal_) journal_->Lost();
    TellNotices({monitor::NoticeEvent::Kind::kLost, platform::TickCount(), {}});
}

void MonitorWindow::ShowWriteResult(bool ok, const Task& task) {
    if (task.Kind != TK_WRITE || task.Count < 1) return;
    if (journal_)
        for (std::uint16_t i = 0; i < task.Count && i < task.Data.size(); ++i)
            journal_->WriteResult(ok, static_cast<std::uint16_t>(task.Addr + i), task.Data[i]);
    const std::uint16_t value = task.Data[0];
    // The controller answers at its new address from now on. The thread is
    // replaced once this report has returned.
    if (ok && task.Addr == modbus::ModbusAdr && !closing_) {
        QMetaObject::invokeMethod(
            this, [this, value] { FollowAddress(static_cast<std::uint8_t>(value)); }, Qt::QueuedConnection);
    }
    if (const monitor::ControlCommand* c = monitor::CommandFor(task.Addr, value)) {
        const auto outcome = ok ? monitor::CommandOutcome::Accepted : monitor::CommandOutcome::Refused;
        statusPanels_[2]->setText(Text(CommandFeedbackText(*c, outcome)));
    }
    if (ok || closing_) return;
    // The thread waits in this call: the box comes after it has returned. A
    // failure already waiting to be shown is named once.
    const std::string target = monitor::WriteTargetText(task.Addr, value);
    if (std::find(pendingFailures_.begin(), pendingFailures_.end(), target) == pendingFailures_.end())
        pendingFailures_.push_back(target);
    QMetaObject::invokeMethod(this, &MonitorWindow::ShowPendingFailures, Qt::QueuedConnection);
}

void MonitorWindow::ShowPendingFailures() {
    // The box that is up shows what came meanwhile when it goes.
    if (failureBoxUp_) return;
    failureBoxUp_ = true;
    while (!pendingFailures_.empty() && !closing_) {
        const QString text = Text(monitor::WriteFailedBoxText(pendingFailures_));
        pendingFailures_.clear();
        ShowErrorBox(this, text, kErrorCaption);
    }
    failureBoxUp_ = false;
}

void MonitorWindow::FollowAddress(std::uint8_t address) {
    if (closing_ || address == SlaveAdr) return;
    SlaveAdr = address;
    WriteSlave(SlaveAdr);
    if (IniFile) IniFile->Save();
    ShowSlave();
    StartThread();
}

void MonitorWindow::ShowSlave() { slavePanel_->setText(QStringLiteral("Адрес: %1").arg(SlaveAdr)); }

void MonitorWindow::AddDebugText(const std::string& text) { AddDebugLine(Text(text)); }

// ---- display helpers ----

void MonitorWindow::SetStateImage(int index) {
    statusBall_ = index;
    ShowBall();
}

void MonitorWindow::SetStatusText(const QString& text, int status) {
    statusPanels_[1]->setText(text);
    LabelState->setText(text);
    // The window's sheet colours the status text by its code.
    LabelState->setProperty("status", status);
    LabelState->style()->unpolish(LabelState);
    LabelState->style()->polish(LabelState);
}

QString MonitorWindow::StatusPanelText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(statusPanels_.size())) return {};
    return statusPanels_[static_cast<std::size_t>(panel)]->text();
}

QChar MonitorWindow::DecimalSeparator() const {
    // The user's number format, as the figures of a Russian system read
    // "1,5": the rule the journal and brenvoltctl follow too, so the state
    // page and the journal never write the same time two ways.
    return QLatin1Char(platform::DecimalSeparator());
}
