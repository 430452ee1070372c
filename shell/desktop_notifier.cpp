// org.freedesktop.Notifications.Notify, sent without waiting for the answer.
#include "shell/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr unsigned char kUrgencyNormal = 1;
constexpr unsigned char kUrgencyCritical = 2;

}  // namespace

DesktopNotifier::DesktopNotifier(const QString& appName, QObject* parent) : QObject(parent), appName_(appName) {}

void DesktopNotifier::Notify(const QString& summary, const QString& body, bool urgent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!failing_) {
            failing_ = true;
            emit Failed(QStringLiteral("Уведомления не показаны: нет сеансовой шины D-Bus"));
        }
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kService), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgent ? kUrgencyCritical : kUrgencyNormal));
    hints.insert(QStringLiteral("category"), urgent ? QStringLiteral("device.error") : QStringLiteral("device"));
    call << appName_ << 0u << QString() << summary << body << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<unsigned> reply = *w;
        if (reply.isError()) {
            if (!failing_) {
                failing_ = true;
                emit Failed(QStringLiteral("Уведомления не показаны: ") + reply.error().message());
            }
        } else {
            failing_ = false;
            ++delivered_;
        }
        w->deleteLater();
    });
}
