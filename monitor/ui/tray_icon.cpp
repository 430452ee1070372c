// The notification-area icon: its picture, tip and menu.
#include "monitor/ui/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "shell/pictures.h"

namespace monitor {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()) {
    icon_->setObjectName(QStringLiteral("TrayIcon1"));
    menu_->setObjectName(QStringLiteral("PopupMenuTray"));
    QAction* open = menu_->addAction(QStringLiteral("Открыть"), this, &TrayIcon::OpenWindow);
    open->setObjectName(QStringLiteral("mTrayOpen"));
    stopAlarm_ = menu_->addAction(QStringLiteral("Остановить аварию"), this, &TrayIcon::StopAlarm);
    stopAlarm_->setObjectName(QStringLiteral("mTrayStopAlarm"));
    stopAlarm_->setVisible(false);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Выход"), this, &TrayIcon::Quit);
    quit->setObjectName(QStringLiteral("mTrayClose"));
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit OpenWindow();
    });
    ShowState(shell::kRedBall, QString());
    available_ = Available();
    icon_->show();
    // Qt's X11 icon only docks into a tray that was there when it was shown,
    // and neither Qt nor the desktop tells of a tray that starts later: a
    // look every second costs one cached lookup.
    auto* watch = new QTimer(this);
    watch->setInterval(1000);
    connect(watch, &QTimer::timeout, this, &TrayIcon::CheckAvailable);
    watch->start();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::ShowState(int ball, const QString& text) {
    if (ball != ball_) {
        ball_ = ball;
        icon_->setIcon(shell::StateBallIcon(ball));
    }
    const QString tip = QStringLiteral("БРЕНВОЛЬТ") + (text.isEmpty() ? QString() : QStringLiteral("\n") + text);
    if (icon_->toolTip() != tip) icon_->setToolTip(tip);
}

QString TrayIcon::ToolTip() const { return icon_->toolTip(); }

bool TrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::CheckAvailable() {
    const bool now = Available();
    if (now == available_) return;
    available_ = now;
    if (now) {
        // Shown again, the icon docks into the tray that has come.
        icon_->hide();
        icon_->show();
    }
    emit AvailableChanged(now);
}

void TrayIcon::ShowStopAlarm(bool shown) { stopAlarm_->setVisible(shown); }

}  // namespace monitor
