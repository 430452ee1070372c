// The monitor's main window: start, close, menu commands, the thread's
// reports and the writes it queues. The controls are built in
// monitor_window_layout.cpp and by the pages.
#include "monitor/ui/monitor_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>

#include "device/state_model.h"
#include "device/write_feedback.h"
#include "journal/journal_recorder.h"
#include "monitor/ui/alarm_presenter.h"
#include "monitor/ui/balloon_hint.h"
#include "monitor/ui/control_page.h"
#include "monitor/ui/journal_page.h"
#include "monitor/ui/line_page.h"
#include "monitor/ui/page_widgets.h"
#include "monitor/ui/settings_page.h"
#include "monitor/ui/state_page.h"
#include "platform/tick.h"
#include "settings/data_dir.h"
#include "settings/ini_store.h"
#include "settings/program_settings.h"
#include "shell/skinned_window.h"
#include "shell/about_dialog.h"
#include "shell/debug_log_window.h"
#include "shell/message_dialog.h"
#include "shell/connection_dialog.h"
#include "shell/pictures.h"
#include "shell/skin_manager.h"
#include "shell/status_panel.h"
#include "shell/worker_window_lifecycle.h"

namespace monitor {

namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MonitorWindow::MonitorWindow(QWidget* parent)
    : QMainWindow(parent), skins_(std::make_unique<shell::SkinManager>(settings::Program::Brenvolt)) {
    setObjectName(QString::fromUtf8(settings::form_names::kMainBrenvolt));
    lifecycle_ = std::make_unique<shell::WorkerWindowLifecycle>(this, settings::Program::Brenvolt, *skins_, [this] {
        auto thread = std::make_unique<monitor::PollThread>(this, connParams, slaveAdr, nullptr, line);
        if (journal_) journal_->SetAddress(slaveAdr);
        return thread;
    });
    hints_ = new BalloonHint(this);
    BuildControls();
    BuildAlarmSignals();
    // Construction: the data folder, and the first page in front.
    settings::SetProgramDataDir(settings::Program::Brenvolt);
    pageControl1_->setCurrentWidget(state_);
    connect(skins_.get(), &shell::SkinManager::SkinApplied, this, &MonitorWindow::ApplyWindowStyle);
    FormCreate();
}

MonitorWindow::~MonitorWindow() {
    // Reports still on their way are served while the thread ends; they find
    // the controls intact, since nothing of the window is gone yet.
    lifecycle_->End();
}

monitor::PollThread* MonitorWindow::Poll() const { return lifecycle_->ThreadAs<monitor::PollThread>(); }

bool MonitorWindow::Closing() const { return lifecycle_->Closing(); }

bool MonitorWindow::SetupKnown() const { return settings_->Known(); }

// ---- start and close ----

void MonitorWindow::FormCreate() {
    lifecycle_->Create([this] {
        OpenJournal();
        connParams.Load();
        statusPanels_[0]->setText(Text(connParams.Describe()));
        slaveAdr = settings::ReadSlave();
        line = settings::ReadSlaves(slaveAdr);
        linePage_->SetLine(line, slaveAdr);
        ShowSlave();
        keepInTray_ = settings::ReadKeepInTray();
        ClearState();
    });
}

void MonitorWindow::FormShow() { lifecycle_->Show(); }

void MonitorWindow::FormClose() {
    lifecycle_->Close([this] { settings::WriteSlave(slaveAdr); });
    // After the thread's last reports.
    if (journal_) journal_->ProgramClosed();
}

void MonitorWindow::showEvent(QShowEvent* e) {
    if (!fontsKept_) {
        fontsKept_ = true;
        shell::KeepFormFonts(this);
    }
    QMainWindow::showEvent(e);
    // Coming back from the taskbar is no new show.
    if (!e->spontaneous()) FormShow();
}

void MonitorWindow::closeEvent(QCloseEvent* e) {
    if (!Closing() && HideToTray()) {
        e->ignore();
        return;
    }
    // The close box (a spontaneous close) during a leak asks first; the menu
    // asks before it closes, a stop signal or the session's end never asks.
    if (!Closing() && !quitting_ && e->spontaneous() && !ConfirmEnd()) {
        e->ignore();
        return;
    }
    if (!Closing()) FormClose();
    QMainWindow::closeEvent(e);
}

// ---- keys ----

bool MonitorWindow::FormKeyDown(QKeyEvent* key) {
    // Esc in a settings field: the field back to the controller's value.
    if (settings_->UndoFieldKey(key, focusWidget())) return true;
    if (!shell::IsDebugWindowKey(key)) return false;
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
    auto dialog = std::make_unique<shell::ConnectionDialog>(this, connParams, settings::Program::Brenvolt, skins_.get());
    dialog->SetTrayAvailable(TrayAvailable());
    const int result = shell::RunModal(dialog);
    if (!dialog) return;  // the window went while the dialog ran
    if (result == QDialog::Accepted) {
        bool restart = false;
        if (dialog->changed) {
            connParams.Assign(dialog->portCopy);
            connParams.Save();
            statusPanels_[0]->setText(Text(connParams.Describe()));
            restart = true;
        }
        keepInTray_ = settings::ReadKeepInTray();
        const std::uint8_t slave = settings::ReadSlave();
        if (slave != slaveAdr) {
            slaveAdr = slave;
            line = settings::ReadSlaves(slaveAdr);
            linePage_->SetLine(line, slaveAdr);
            ShowSlave();
            restart = true;
        }
        // OK without a change tries a port that did not open again at once.
        if (restart || !Poll() || Poll()->GetStatus() == transport::LinkStatus::kOpenError) StartThread();
        if (settings::IniFile) settings::IniFile->Save();
    } else if (dialog->savedSkinName != skins_->SkinName()) {
        skins_->SetSkinName(dialog->savedSkinName);
    }
}

void MonitorWindow::mDebugClick() {
    shell::OpenDebugWindow(this);
    // What the journal told before there was a window to show it.
    for (const QString& text : std::exchange(journalNotices_, {})) shell::AddDebugLine(text);
}

void MonitorWindow::mAboutClick() { shell::ShowAbout(this, settings::Program::Brenvolt); }

void MonitorWindow::mCloseClick() {
    if (!ConfirmEnd()) return;
    quitting_ = true;
    close();
}

// ---- commands ----

void MonitorWindow::RunCommand(const char* button) {
    for (const device::ControlCommand& c : device::kControlCommands) {
        if (std::string_view(c.button) != button) continue;
        QueueWrite(c.reg, c.value);
        if (Poll()) statusPanels_[2]->setText(Text(CommandFeedbackText(c, device::CommandOutcome::Sent)));
    }
}

void MonitorWindow::ButtonStopAlarmClick() {
    RunCommand("ButtonStopAlarm");
    // The banner's stop on a line: every controller in alarm stops its own.
    if (!Poll() || !LineShown()) return;
    for (const device::ControlCommand& c : device::kControlCommands) {
        if (std::string_view(c.button) != "ButtonStopAlarm") continue;
        for (const auto& [address, seen] : units_)
            if (address != slaveAdr && seen.alarm.level == device::AlarmLevel::kFlood)
                Poll()->AddWriteFor(address, c.reg, static_cast<std::uint16_t>(c.value & 0xFFFF));
    }
}
void MonitorWindow::ButtonCleanStartClick() { RunCommand("ButtonCleanStart"); }
void MonitorWindow::ButtonCleanStopClick() { RunCommand("ButtonCleanStop"); }
void MonitorWindow::ButtonClapOpenClick() { RunCommand("ButtonClapOpen"); }
void MonitorWindow::ButtonCloseClapClick() { RunCommand("ButtonCloseClap"); }
void MonitorWindow::ButtonBeepClick() { RunCommand("ButtonBeep"); }

void MonitorWindow::ButtonWriteSetupClick() {
    if (!Poll()) return;
    if (settings_->Known()) {
        const auto writes = settings_->ConfirmedWrites();
        if (!writes) return;
        for (const device::RegisterWrite& w : *writes) QueueWrite(w.reg, w.value);
    }
    QueueReadSetup();
}

void MonitorWindow::ButtonUndoSetupClick() { settings_->Undo(); }

// ---- operations ----

void MonitorWindow::QueueWrite(std::uint16_t reg, std::uint32_t value) {
    if (!Poll()) return;
    const auto word = static_cast<std::uint16_t>(value & 0xFFFF);
    Poll()->AddWriteTask(reg, 1, &word);
}

void MonitorWindow::QueueReadSetup() {
    if (Poll()) Poll()->AddReadSetupTask();
}

void MonitorWindow::StartThread() { lifecycle_->StartThread(); }

void MonitorWindow::StopThread() { lifecycle_->StopThread(); }

void MonitorWindow::ClearState() {
    labelSerNum_->setText(Text(device::kSerNumEmpty));
    state_->Clear();
    settings_->Clear();
    control_->setEnabled(false);
    ShowAlarm({});  // nothing fresh is known of an alarm either
}

// ---- reports ----

void MonitorWindow::ShowStatus(transport::LinkStatus status) {
    if (Closing()) return;
    switch (status) {
        // Red is the leak's colour alone: nothing to talk to yet is grey, a
        // line without an answer amber.
        case transport::LinkStatus::kNotUsed:
        case transport::LinkStatus::kOpening:
            presenter_->SetStatusBall(shell::kGreyBall);
            ClearState();
            break;
        case transport::LinkStatus::kOpenError:
        case transport::LinkStatus::kPortOpen:
            presenter_->SetStatusBall(shell::kYellowBall);
            ClearState();
            break;
        case transport::LinkStatus::kConnected:
            presenter_->SetStatusBall(shell::kGreenBall);
            break;
        default:
            return;  // never published
    }
    SetStatusText(QString::fromUtf8(transport::StatusText(status)), status);
    // Nothing to poll yet (a first start): where to choose the connection.
    if (status == transport::LinkStatus::kNotUsed && connParams.Describe().empty())
        labelState_->setText(labelState_->text() + QStringLiteral("\nУкажите порт: \"Файл > Настройки ...\""));
    if (journal_) status == transport::LinkStatus::kConnected ? journal_->Connected() : journal_->Lost();
    if (status != transport::LinkStatus::kConnected) {
        // Without the link every controller of the line is silent; with it
        // (the port open), only the shown one is known not to answer.
        for (const std::uint8_t a : line)
            if (status != transport::LinkStatus::kPortOpen || a == slaveAdr)
                TellUnitNotices(a, {monitor::NoticeEvent::Kind::kLost, platform::TickCount(), {}});
        if (status != transport::LinkStatus::kPortOpen) linePage_->ClearUnits();
        if (status != transport::LinkStatus::kPortOpen && linePage_->ScanShown())
            linePage_->ShowScanEnd(QStringLiteral("Поиск прерван, список устройств не изменён"));
    }
    presenter_->UpdateTray();
}

void MonitorWindow::ShowStatusNote(transport::LinkStatus status, const std::string& note) {
    if (Closing()) return;
    SetStatusText(Text(std::string(transport::StatusText(status)) + (note.empty() ? "" : " " + note)), status);
    presenter_->UpdateTray();
}

void MonitorWindow::ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) {
    const char separator = page_widgets::DecimalSeparator().toLatin1();
    state_->ShowState(device::DecodeState(device::StateBlock(regs), separator));
    control_->setEnabled(true);
    settings_->SetWritable(true);
    const device::AlarmSummary alarm = device::SummariseAlarm(device::StateBlock(regs));
    ShowAlarm(alarm);
    TellUnitNotices(slaveAdr, {monitor::NoticeEvent::Kind::kState, platform::TickCount(), alarm});
    // After the alarm is out: the journal never comes before it.
    if (journal_) {
        journal_->StateRead(journal::StateBlock(regs));
        if (journalPage_->isVisible()) journalPage_->RefreshIfChanged();
    }
}

void MonitorWindow::ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount]) {
    const char separator = page_widgets::DecimalSeparator().toLatin1();
    const device::SetupView v = device::DecodeSetup(device::SetupBlock(regs), separator);
    labelSerNum_->setText(Text(v.serNum));
    units_[slaveAdr].serial = std::uint32_t{regs[protocol::SerNumHi]} << 16 | regs[protocol::SerNumLo];
    settings_->ShowSetup(regs, v);
    if (journal_) journal_->SetupRead(journal::SetupBlock(regs));
}

void MonitorWindow::DeviceLost() {
    if (Closing()) return;
    ClearState();
    if (journal_) journal_->Lost();
    TellUnitNotices(slaveAdr, {monitor::NoticeEvent::Kind::kLost, platform::TickCount(), {}});
}

void MonitorWindow::ShowWriteResult(bool ok, const device::Task& task) {
    if (task.kind != device::TaskKind::kWrite || task.count < 1) return;
    if (journal_)
        for (std::uint16_t i = 0; i < task.count && i < task.data.size(); ++i)
            journal_->WriteResult(ok, static_cast<std::uint16_t>(task.addr + i), task.data[i]);
    const std::uint16_t value = task.data[0];
    // The controller answers at its new address from now on. The thread is
    // replaced once this report has returned.
    if (ok && task.addr == protocol::ModbusAdr && !Closing()) {
        QMetaObject::invokeMethod(
            this, [this, value] { FollowAddress(static_cast<std::uint8_t>(value)); }, Qt::QueuedConnection);
    }
    if (const device::ControlCommand* c = device::CommandFor(task.addr, value)) {
        const auto outcome = ok ? device::CommandOutcome::Accepted : device::CommandOutcome::Refused;
        statusPanels_[2]->setText(Text(CommandFeedbackText(*c, outcome)));
    }
    if (ok || Closing()) return;
    // The thread waits in this call: the box comes after it has returned. A
    // failure already waiting to be shown is named once.
    const std::string target = device::WriteTargetText(task.addr, value);
    if (std::find(pendingFailures_.begin(), pendingFailures_.end(), target) == pendingFailures_.end())
        pendingFailures_.push_back(target);
    QMetaObject::invokeMethod(this, &MonitorWindow::ShowPendingFailures, Qt::QueuedConnection);
}

void MonitorWindow::ShowPendingFailures() {
    // The box that is up shows what came meanwhile when it goes.
    if (failureBoxUp_) return;
    failureBoxUp_ = true;
    while (!pendingFailures_.empty() && !Closing()) {
        const QString text = Text(device::WriteFailedBoxText(pendingFailures_));
        pendingFailures_.clear();
        shell::ShowErrorBox(this, text, QStringLiteral("Ошибка"));
    }
    failureBoxUp_ = false;
}

void MonitorWindow::FollowAddress(std::uint8_t address) {
    if (Closing() || address == slaveAdr) return;
    // The line keeps the controller in its place, at its new address.
    std::replace(line.begin(), line.end(), slaveAdr, address);
    line.erase(std::unique(line.begin(), line.end()), line.end());
    if (LineShown()) settings::WriteSlaves(line);
    slaveAdr = address;
    settings::WriteSlave(slaveAdr);
    if (settings::IniFile) settings::IniFile->Save();
    ShowSlave();
    linePage_->SetLine(line, slaveAdr);
    StartThread();
}

void MonitorWindow::ShowSlave() { slavePanel_->setText(QStringLiteral("Адрес: %1").arg(slaveAdr)); }

void MonitorWindow::AddDebugText(const std::string& text) { shell::AddDebugLine(Text(text)); }

// ---- display helpers ----

void MonitorWindow::SetStatusText(const QString& text, transport::LinkStatus status) {
    statusPanels_[1]->setText(text);
    labelState_->setText(text);
    // The window's sheet colours the status text by its code.
    labelState_->setProperty("status", static_cast<int>(status));
    labelState_->style()->unpolish(labelState_);
    labelState_->style()->polish(labelState_);
}

QString MonitorWindow::StatusPanelText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(statusPanels_.size())) return {};
    return statusPanels_[static_cast<std::size_t>(panel)]->text();
}

}  // namespace monitor
