// The monitor's main window around an alarm: the presenter's banner, ball,
// tray and notifications wired to the window, the flooded sensor lines,
// taskbar urgency, and the notification-area icon with its stay-when-closed
// option.
#include <QApplication>
#include <QCloseEvent>
#include <QSessionManager>

#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/alarm_presenter.h"
#include "monitor/ui/monitor_window.h"
#include "monitor/ui/state_page.h"
#include "monitor/ui/tray_icon.h"
#include "shell/confirm_dialog.h"
#include "shell/application.h"
#include "shell/window_attention.h"

namespace monitor {

void MonitorWindow::BuildAlarmSignals() {
    connect(banner_, &AlarmBannerPanel::StopAlarm, this, &MonitorWindow::ButtonStopAlarmClick);

    presenter_ = new AlarmPresenter(this, banner_, labelState_, image1_);
    TrayIcon* tray = presenter_->Tray();
    connect(tray, &TrayIcon::OpenWindow, this, &MonitorWindow::OpenFromTray);
    connect(tray, &TrayIcon::Quit, this, &MonitorWindow::QuitFromTray);
    connect(tray, &TrayIcon::StopAlarm, this, &MonitorWindow::ButtonStopAlarmClick);
    connect(tray, &TrayIcon::AvailableChanged, this, &MonitorWindow::TrayAvailabilityChanged);
    presenter_->unitNoticeTold = [this](std::uint8_t address, const monitor::Notice& n) { RecordUnitNotice(address, n); };
    // Logging out ends the program even while it stays in the tray.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quitting_ = true; });
}

void MonitorWindow::ShowAlarm(const device::AlarmSummary& alarm) {
    shownAlarm_ = alarm;
    state_->ShowSensorLooks(alarm);
    RefreshLineAlarm();
}

const device::AlarmSummary& MonitorWindow::Alarm() const { return presenter_->Alarm(); }

int MonitorWindow::StateImage() const { return presenter_->StateImage(); }

TrayIcon* MonitorWindow::Tray() const { return presenter_->Tray(); }

shell::DesktopNotifier* MonitorWindow::Notifier() const { return presenter_->Notifier(); }

void MonitorWindow::SetLostNoticeDelay(std::uint32_t ms) { presenter_->SetLostNoticeDelay(ms); }

void MonitorWindow::TellNotices(const monitor::NoticeEvent& event) { presenter_->TellNotices(event); }

void MonitorWindow::AskAttention() { shell::AskWindowAttention(this); }

bool MonitorWindow::TrayAvailable() const { return TrayIcon::Available(); }

bool MonitorWindow::HideToTray() {
    if (quitting_ || property(shell::kEndingRun).toBool() || !keepInTray_ || !TrayAvailable()) return false;
    hide();
    hiddenInTray_ = true;
    return true;
}

void MonitorWindow::TrayAvailabilityChanged(bool available) {
    // A window hidden in a tray that went away would be out of the user's
    // reach while the program runs on: it comes back.
    if (!available && hiddenInTray_ && !Closing()) OpenFromTray();
}

bool MonitorWindow::ConfirmEnd() {
    if (Alarm().level != device::AlarmLevel::kFlood) return true;
    return shell::AskYesNo(this, QStringLiteral("Идёт авария. Закрыть программу и прекратить наблюдение?"),
                    QStringLiteral("Внимание"), shell::DefaultAnswer::No);
}

void MonitorWindow::OpenFromTray() {
    hiddenInTray_ = false;
    if (isMinimized()) showNormal(); else show();
    raise();
    activateWindow();
}

void MonitorWindow::QuitFromTray() {
    if (!ConfirmEnd()) return;
    quitting_ = true;
    close();
}

}  // namespace monitor
