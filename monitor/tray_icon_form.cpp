// The notification-area icon: its picture, tip and menu.
#include "monitor/tray_icon_form.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "shell/pictures.h"

// The icon is a child of this object and is deleted with it, while the menu belongs to `menu_`. A
// click or double click on the icon opens the window as the menu's first entry does, and other
// activations do nothing. Because `ball_` starts at -1, the first ShowState always sets a picture
// before the icon is shown.
TTrayIcon::TTrayIcon(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()) {
    icon_->setObjectName(QStringLiteral("TrayIcon1"));
    menu_->setObjectName(QStringLiteral("PopupMenuTray"));
    QAction* open = menu_->addAction(QStringLiteral("Открыть"), this, &TTrayIcon::OpenWindow);
    open->setObjectName(QStringLiteral("mTrayOpen"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Выход"), this, &TTrayIcon::Quit);
    quit->setObjectName(QStringLiteral("mTrayClose"));
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit OpenWindow();
    });
    ShowState(kRedBall, QString());
    icon_->show();
}

TTrayIcon::~TTrayIcon() = default;

// The picture is replaced only when the ball changes. The tip is the fixed title, followed by a
// newline and `text` when there is any, and it is set only when it differs from the current one.
void TTrayIcon::ShowState(int ball, const QString& text) {
    if (ball != ball_) {
        ball_ = ball;
        icon_->setIcon(StateBallIcon(ball));
    }
    const QString tip = QStringLiteral("БРЕНВОЛЬТ") + (text.isEmpty() ? QString() : QStringLiteral("\n") + text);
    if (icon_->toolTip() != tip) icon_->setToolTip(tip);
}

QString TTrayIcon::ToolTip() const { return icon_->toolTip(); }

bool TTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
