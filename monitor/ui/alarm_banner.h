// The alarm banner of the monitor's top panel: red while a sensor reports
// water or the alarm relay is on, with the stop command beside the text;
// amber for a sensor fault; hidden otherwise.
#pragma once
#include <QFrame>

#include "device/alarm_summary.h"

class QLabel;
class QPushButton;

namespace monitor {


class AlarmBannerPanel final : public QFrame {
    Q_OBJECT
public:
    explicit AlarmBannerPanel(QWidget* parent = nullptr);

    // Shows the summary's text in its level's colours, or hides the banner.
    void ShowAlarm(const device::AlarmSummary& alarm);
    device::AlarmLevel Level() const { return level_; }
    QString Text() const;

signals:
    // "Остановить" pressed.
    void StopAlarm();

private:
    device::AlarmLevel level_ = device::AlarmLevel::kNone;
    QLabel* text_ = nullptr;
    QPushButton* stop_ = nullptr;
};

}  // namespace monitor
