// The alarm banner: its text, its colours by level and the stop button.
#include "monitor/ui/alarm_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "shell/skinned_window.h"

namespace monitor {

AlarmBannerPanel::AlarmBannerPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("PanelAlarm"));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("LabelAlarm"));
    text_->setFont(shell::FormFont(16, true));
    text_->setWordWrap(true);
    stop_ = new QPushButton(QStringLiteral("Остановить"), this);
    stop_->setObjectName(QStringLiteral("ButtonAlarmStop"));
    stop_->setToolTip(QStringLiteral("Остановить режим \"Авария\""));
    stop_->setAutoDefault(false);
    // Its own font, as every text of the window: on Windows a button takes
    // the system's button font instead of its parent's, and a style sheet
    // font rule would bring that back at every restyle.
    stop_->setFont(shell::FormFont(13, true));
    stop_->setMinimumSize(110, 30);
    stop_->setCursor(Qt::PointingHandCursor);
    connect(stop_, &QPushButton::clicked, this, &AlarmBannerPanel::StopAlarm);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 8, 4);
    layout->setSpacing(10);
    layout->addWidget(text_, 1);
    layout->addWidget(stop_, 0, Qt::AlignVCenter);

    // Its own colours, the same under every skin and without one: an alarm
    // must look like one whatever the window's look.
    setStyleSheet(QStringLiteral(R"(
QFrame#PanelAlarm[level="2"] { background: #c62828; border: 1px solid #8e0000; border-radius: 6px; }
QFrame#PanelAlarm[level="2"] QLabel { color: #ffffff; background: transparent; }
QFrame#PanelAlarm[level="1"] { background: #ffb300; border: 1px solid #c68400; border-radius: 6px; }
QFrame#PanelAlarm[level="1"] QLabel { color: #3e2a00; background: transparent; }
QPushButton#ButtonAlarmStop {
    background: #ffffff; color: #b71c1c;
    border: 1px solid #8e0000; border-radius: 4px; padding: 4px 12px;
}
QPushButton#ButtonAlarmStop:hover { background: #ffebee; }
QPushButton#ButtonAlarmStop:pressed { background: #ffcdd2; }
QPushButton#ButtonAlarmStop:disabled { color: #9e9e9e; border-color: #bdbdbd; }
)"));
    setProperty("level", 0);
    hide();
}

void AlarmBannerPanel::ShowAlarm(const device::AlarmSummary& alarm) {
    level_ = alarm.level;
    // A wrapped line never parts "датчик" from its number.
    text_->setText(QString::fromStdString(alarm.text).replace(QStringLiteral("датчик "), QStringLiteral("датчик\u00A0")));
    stop_->setVisible(alarm.level == device::AlarmLevel::kFlood);
    setProperty("level", static_cast<int>(alarm.level));
    style()->unpolish(this);
    style()->polish(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    setVisible(alarm.level != device::AlarmLevel::kNone);
}

QString AlarmBannerPanel::Text() const {
    return isHidden() ? QString() : QString(text_->text()).replace(QChar(0x00A0), QLatin1Char(' '));
}

}  // namespace monitor
