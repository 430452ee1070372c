// What the banner, the ball, the tray and the desktop notifications show for
// the controller's alarm and connection.
#include "monitor/ui/alarm_presenter.h"

#include <QLabel>
#include <QTimer>

#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/tray_icon.h"
#include "platform/tick.h"
#include "shell/desktop_notifier.h"
#include "shell/debug_log_window.h"
#include "shell/pictures.h"

namespace monitor {

// The notifier reports its failures to the debug log. Each second the clock sends a tick carrying
// the current tick count to the main watch and to every controller watch that TellUnitNotices has
// created so far.
AlarmPresenter::AlarmPresenter(QWidget* window, AlarmBannerPanel* banner, QLabel* status, QLabel* ball)
    : QObject(window), banner_(banner), status_(status), ball_(ball) {
    tray_ = new TrayIcon(window);
    notifier_ = new shell::DesktopNotifier(QStringLiteral("Brenvolt"), QStringLiteral("brenvolt"),
                                    shell::ProgramIcon(settings::Program::Brenvolt), window);
    connect(notifier_, &shell::DesktopNotifier::Failed, this, [](const QString& text) { shell::AddDebugLine(text); });

    // A lost controller is told after a while without any report: the clock
    // looks once a second.
    noticeClock_ = new QTimer(window);
    noticeClock_->setInterval(1000);
    connect(noticeClock_, &QTimer::timeout, this,
            [this] {
                const monitor::NoticeEvent tick{monitor::NoticeEvent::Kind::kTick, platform::TickCount(), {}};
                TellNotices(tick);
                for (auto& [address, w] : unitWatches_) TellUnitNotices(address, w.unit, tick);
            });
    noticeClock_->start();
}

bool AlarmPresenter::ShowAlarm(const device::AlarmSummary& alarm) {
    // True only when the level enters flood from another level. A fault followed by a flood gives
    // true, but a second flood summary in a row gives false.
    const bool started = alarm.level == device::AlarmLevel::kFlood && alarm_.level != device::AlarmLevel::kFlood;
    alarm_ = alarm;
    banner_->ShowAlarm(alarm);
    // The banner takes the status text's place while it shows.
    status_->setVisible(banner_->isHidden());
    ShowBall();
    // The tray offers the stop command only during a flood.
    tray_->ShowStopAlarm(alarm.level == device::AlarmLevel::kFlood);
    return started;
}

void AlarmPresenter::SetStatusBall(int index) {
    statusBall_ = index;
    ShowBall();
}

// A flood alarm shows red and a fault shows yellow over the status ball, and otherwise the status
// ball shows. The pixmap is redrawn only when the index changes, and a null icon clears it. The
// tray is updated on every call, since the status text may have changed even when the ball has
// not.
void AlarmPresenter::ShowBall() {
    int index = statusBall_;
    if (alarm_.level == device::AlarmLevel::kFlood) index = shell::kRedBall;
    if (alarm_.level == device::AlarmLevel::kFault) index = shell::kYellowBall;
    if (index != stateImage_) {
        stateImage_ = index;
        const QIcon ball = shell::StateBallIcon(index);
        ball_->setPixmap(ball.isNull() ? QPixmap() : ball.pixmap(QSize(32, 32), ball_->devicePixelRatio()));
    }
    UpdateTray();
}

void AlarmPresenter::UpdateTray() {
    // While the banner shows, the tip uses the banner's text, with its non-breaking spaces turned
    // back into plain spaces.
    tray_->ShowState(stateImage_, banner_->isHidden() ? status_->text() : banner_->Text());
}

// NextNotices returns the next watch together with the notices due. The watch is replaced before
// the notices are sent.
void AlarmPresenter::TellNotices(const monitor::NoticeEvent& event) {
    monitor::NoticeStep step = monitor::NextNotices(noticeWatch_, event, lostNoticeMs_);
    noticeWatch_ = std::move(step.watch);
    for (const monitor::Notice& n : step.notices) Notify(n);
}

void AlarmPresenter::Notify(const monitor::Notice& n) {
    // The earlier notification named by `closes` is removed before the new one appears.
    if (!n.closes.empty()) notifier_->Close(QString::fromStdString(n.closes));
    notifier_->Notify(QString::fromStdString(n.summary), QString::fromStdString(n.body), n.urgent,
                      QString::fromStdString(n.tag));
}

void AlarmPresenter::TellUnitNotices(std::uint8_t address, const std::string& unit, const monitor::NoticeEvent& event) {
    // The first call for an address creates its watch, and from then on the clock ticks it as
    // well.
    UnitWatch& w = unitWatches_[address];
    // The serial number may have come since the last notice.
    w.unit = unit;
    monitor::NoticeStep step = monitor::NextNotices(w.watch, event, lostNoticeMs_);
    w.watch = std::move(step.watch);
    for (const monitor::Notice& n : step.notices) {
        const monitor::Notice named = monitor::ForUnit(n, unit, address);
        Notify(named);
        // The callback is optional and runs only when it is set, once for each notice, after the
        // desktop has been told.
        if (unitNoticeTold) unitNoticeTold(address, named);
    }
}

}  // namespace monitor
