// What the monitor shows of the controller's alarm and connection outside
// the pages: the banner in place of the status text, the ball, the
// notification-area icon and the desktop notifications. It decides what they
// show; the window lays them out.
#pragma once
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "device/alarm_summary.h"
#include "monitor/alarm_notices.h"

namespace shell { class DesktopNotifier; }

class QLabel;
class QTimer;
class QWidget;

namespace monitor {

class AlarmBannerPanel;
class TrayIcon;

class AlarmPresenter final : public QObject {
    Q_OBJECT
public:
    // `banner`, `status` and `ball` are the window's top panel; the tray icon,
    // the notifier and the notice clock become children of `window`.
    AlarmPresenter(QWidget* window, AlarmBannerPanel* banner, QLabel* status, QLabel* ball);

    // One state block's alarm, or none; true when a flood alarm starts with it.
    bool ShowAlarm(const device::AlarmSummary& alarm);
    // The ball of the connection status, shown while there is no alarm.
    void SetStatusBall(int index);
    // The tray's icon and tooltip after the status text changed.
    void UpdateTray();
    void TellNotices(const monitor::NoticeEvent& event);
    // The same for one controller of a line of several: its own watch, its
    // notices naming it (`unit`) and tagged as its own. The clock ticks every
    // controller's watch.
    void TellUnitNotices(std::uint8_t address, const std::string& unit, const monitor::NoticeEvent& event);
    // Told each notice TellUnitNotices gives, after the desktop (the journal).
    std::function<void(std::uint8_t address, const monitor::Notice& notice)> unitNoticeTold;

    const device::AlarmSummary& Alarm() const { return alarm_; }
    // The picture of the ball: 0 red, 1 yellow, 2 green.
    int StateImage() const { return stateImage_; }
    TrayIcon* Tray() const { return tray_; }
    shell::DesktopNotifier* Notifier() const { return notifier_; }
    void SetLostNoticeDelay(std::uint32_t ms) { lostNoticeMs_ = ms; }

private:
    // The ball of the status, or of the alarm while there is one.
    void ShowBall();

    AlarmBannerPanel* banner_;
    QLabel* status_;
    QLabel* ball_;
    TrayIcon* tray_;
    shell::DesktopNotifier* notifier_;
    QTimer* noticeClock_;
    device::AlarmSummary alarm_;
    monitor::NoticeWatch noticeWatch_;
    struct UnitWatch {
        monitor::NoticeWatch watch;
        std::string unit;
    };
    std::map<std::uint8_t, UnitWatch> unitWatches_;
    void Notify(const monitor::Notice& n);
    std::uint32_t lostNoticeMs_ = monitor::kLostNoticeMs;
    int stateImage_ = -1;
    int statusBall_ = -1;  // the ball of the last status, under any alarm
};

}  // namespace monitor
