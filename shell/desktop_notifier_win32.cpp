// On Windows the notification area's balloon is the system's own way to tell
// the user something: the notifier shows it on the window's tray icon.
#include <QSystemTrayIcon>

#include "shell/desktop_notifier.h"

namespace shell {

DesktopNotifier::DesktopNotifier(const QString& appName, const QString& desktopEntry, const QIcon& icon,
                                 QObject* parent)
    : QObject(parent), appName_(appName), desktopEntry_(desktopEntry), icon_(icon) {}

void DesktopNotifier::Fail(const QString& text) {
    if (failing_) return;
    failing_ = true;
    emit Failed(text);
}

// A balloon cannot be withdrawn or replaced; the next one takes its place.
void DesktopNotifier::Close(const QString&) {}

void DesktopNotifier::Notify(const QString& summary, const QString& body, bool urgent, const QString&) {
    QSystemTrayIcon* icon = parent() ? parent()->findChild<QSystemTrayIcon*>() : nullptr;
    if (!icon || !icon->isVisible() || !QSystemTrayIcon::supportsMessages()) {
        Fail(QStringLiteral("Уведомления не показаны: нет значка в области уведомлений"));
        return;
    }
    // An urgent one stays until the user closes it, as far as the system allows.
    icon->showMessage(summary, body, urgent ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information,
                      urgent ? 0 : 10000);
    failing_ = false;
    ++delivered_;
}

}  // namespace shell
