// The monitor's main window around an alarm: the banner and the red ball, the
// flooded sensor lines, taskbar urgency, the notification-area icon with its
// stay-when-closed option, and the desktop notifications.
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QSessionManager>
#include <QTimer>

#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/monitor_window.h"
#include "monitor/ui/tray_icon.h"
#include "platform/tick.h"
#include "shell/desktop_notifier.h"
#include "shell/form_debug.h"
#include "shell/form_ok_dialog.h"
#include "shell/pictures.h"
#include "shell/program_entry.h"
#include "shell/window_attention.h"

namespace {

// A sensor line's look by what the sensor reports.
const QString kFloodLine = QStringLiteral("QLabel { color: #d50000; font-weight: bold; }");
const QString kFaultLine = QStringLiteral("QLabel { color: #a85d00; font-weight: bold; }");

bool Contains(const std::vector<int>& numbers, int n) {
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace

void MonitorWindow::BuildAlarmSignals() {
    connect(banner_, &AlarmBannerPanel::StopAlarm, this, &MonitorWindow::ButtonStopAlarmClick);

    tray_ = new TrayIcon(this);
    connect(tray_, &TrayIcon::OpenWindow, this, &MonitorWindow::OpenFromTray);
    connect(tray_, &TrayIcon::Quit, this, &MonitorWindow::QuitFromTray);
    connect(tray_, &TrayIcon::StopAlarm, this, &MonitorWindow::ButtonStopAlarmClick);
    connect(tray_, &TrayIcon::AvailableChanged, this, &MonitorWindow::TrayAvailabilityChanged);
    // Logging out ends the program even while it stays in the tray.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quitting_ = true; });

    notifier_ = new DesktopNotifier(QStringLiteral("Brenvolt"), QStringLiteral("brenvolt"),
                                    ProgramIcon(Program::Brenvolt), this);
    connect(notifier_, &DesktopNotifier::Failed, this, [](const QString& text) { AddDebugLine(text); });

    // A lost controller is told after a while without any report: the clock
    // looks once a second.
    noticeClock_ = new QTimer(this);
    noticeClock_->setInterval(1000);
    connect(noticeClock_, &QTimer::timeout, this,
            [this] { TellNotices({monitor::NoticeEvent::Kind::kTick, platform::TickCount(), {}}); });
    noticeClock_->start();
}

void MonitorWindow::ShowAlarm(const monitor::AlarmSummary& alarm) {
    const bool started = alarm.level == monitor::AlarmLevel::kFlood && alarm_.level != monitor::AlarmLevel::kFlood;
    alarm_ = alarm;
    banner_->ShowAlarm(alarm);
    LabelState->setVisible(banner_->isHidden());
    for (std::size_t i = 0; i < LabelSens.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const QString look = Contains(alarm.flooded, n) ? kFloodLine : Contains(alarm.faulty, n) ? kFaultLine : QString();
        if (LabelSens[i]->styleSheet() != look) LabelSens[i]->setStyleSheet(look);
    }
    ShowBall();
    tray_->ShowStopAlarm(alarm.level == monitor::AlarmLevel::kFlood);
    if (started) AskAttention();
}

void MonitorWindow::ShowBall() {
    int index = statusBall_;
    if (alarm_.level == monitor::AlarmLevel::kFlood) index = kRedBall;
    if (alarm_.level == monitor::AlarmLevel::kFault) index = kYellowBall;
    if (index != stateImage_) {
        stateImage_ = index;
        const QIcon ball = StateBallIcon(index);
        Image1->setPixmap(ball.isNull() ? QPixmap() : ball.pixmap(QSize(32, 32), devicePixelRatio()));
    }
    UpdateTray();
}

void MonitorWindow::UpdateTray() {
    if (!tray_) return;
    tray_->ShowState(stateImage_, banner_->isHidden() ? LabelState->text() : banner_->Text());
}

void MonitorWindow::AskAttention() { AskWindowAttention(this); }

bool MonitorWindow::TrayAvailable() const { return TrayIcon::Available(); }

void MonitorWindow::TellNotices(const monitor::NoticeEvent& event) {
    monitor::NoticeStep step = monitor::NextNotices(noticeWatch_, event, lostNoticeMs_);
    noticeWatch_ = std::move(step.watch);
    for (const monitor::Notice& n : step.notices) {
        if (!n.closes.empty()) notifier_->Close(QString::fromStdString(n.closes));
        notifier_->Notify(QString::fromStdString(n.summary), QString::fromStdString(n.body), n.urgent,
                          QString::fromStdString(n.tag));
    }
}

bool MonitorWindow::HideToTray() {
    if (quitting_ || property(kEndingRun).toBool() || !keepInTray_ || !TrayAvailable()) return false;
    hide();
    hiddenInTray_ = true;
    return true;
}

void MonitorWindow::TrayAvailabilityChanged(bool available) {
    // A window hidden in a tray that went away would be out of the user's
    // reach while the program runs on: it comes back.
    if (!available && hiddenInTray_ && !closing_) OpenFromTray();
}

bool MonitorWindow::ConfirmEnd() {
    if (alarm_.level != monitor::AlarmLevel::kFlood) return true;
    return AskYesNo(this, QStringLiteral("Идёт авария. Закрыть программу и прекратить наблюдение?"),
                    QStringLiteral("Внимание"), DefaultAnswer::No);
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
