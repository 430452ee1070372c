// org.freedesktop.Notifications: Notify and CloseNotification, sent without
// waiting for the answer.
#include "shell/desktop_notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

namespace shell {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr unsigned char kUrgencyNormal = 1;
constexpr unsigned char kUrgencyCritical = 2;
constexpr int kImageSide = 48;

// The "image-data" hint, (iiibiiay): the icon's pixels travel with the
// notification, so it shows also where the program's icon is not installed.
struct NotificationImage {
    QImage image;  // RGBA8888
};

QDBusArgument& operator<<(QDBusArgument& arg, const NotificationImage& i) {
    arg.beginStructure();
    // Fields in the order of the "image-data" hint: width, height, row stride in bytes, alpha
    // present, 8 bits a sample, 4 samples a pixel, then the raw RGBA bytes of all rows.
    arg << i.image.width() << i.image.height() << static_cast<int>(i.image.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(i.image.constBits()), static_cast<qsizetype>(i.image.sizeInBytes()));
    arg.endStructure();
    return arg;
}

// qDBusRegisterMetaType needs both streaming operators, but a hint is only ever sent, so this one
// reads nothing.
const QDBusArgument& operator>>(const QDBusArgument& arg, NotificationImage&) { return arg; }  // never read

}  // namespace

}  // namespace shell

// Q_DECLARE_METATYPE must stand outside every namespace, so the namespace is closed and opened
// again around it.
Q_DECLARE_METATYPE(shell::NotificationImage)

namespace shell {

DesktopNotifier::DesktopNotifier(const QString& appName, const QString& desktopEntry, const QIcon& icon,
                                 QObject* parent)
    : QObject(parent), appName_(appName), desktopEntry_(desktopEntry), icon_(icon) {
    // Registering the type is what lets QVariant::fromValue(NotificationImage) be marshalled as
    // the (iiibiiay) structure in the hints map.
    qDBusRegisterMetaType<NotificationImage>();
}

void DesktopNotifier::Fail(const QString& text) {
    // Only the first failure of a run is reported; a later success clears failing_, so one outage
    // gives one line however many notifications fail.
    if (failing_) return;
    failing_ = true;
    emit Failed(QStringLiteral("Уведомления не показаны: ") + text);
}

void DesktopNotifier::Notify(const QString& summary, const QString& body, bool urgent, const QString& tag) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Fail(QStringLiteral("нет сеансовой шины D-Bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kService), QStringLiteral("Notify"));
    QVariantMap hints;
    // The urgency constants are unsigned char, so they go on the bus as a D-Bus byte, the type the
    // urgency hint takes.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgent ? kUrgencyCritical : kUrgencyNormal));
    hints.insert(QStringLiteral("category"), urgent ? QStringLiteral("device.error") : QStringLiteral("device"));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    if (!icon_.isNull()) {
        const QImage image =
            icon_.pixmap(kImageSide, kImageSide).toImage().convertToFormat(QImage::Format_RGBA8888);
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(NotificationImage{image}));
    }
    // A tag whose notification is still waiting for its answer, or was never sent, gives 0, so a
    // new notification is made instead of one replaced.
    const unsigned replaces = tag.isEmpty() ? 0u : shown_.value(tag).id;
    // Empty actions list and an expire time-out of -1, which leaves how long it stays to the
    // notification server.
    call << appName_ << replaces << desktopEntry_ << summary << body << QStringList() << hints << -1;
    // The entry is reset even when one already exists, so a close waiting on the earlier send is
    // dropped along with it.
    if (!tag.isEmpty()) shown_[tag] = Shown{replaces, false};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The watcher is a child of the notifier and the connection's context is the notifier, so the
    // lambda never runs after the notifier is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, tag](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<unsigned> reply = *w;
        if (reply.isError()) {
            // The usual case, no notification service at all, said the way
            // the user would say it; anything else with the bus's reason.
            Fail(reply.error().type() == QDBusError::ServiceUnknown
                     ? QStringLiteral("служба уведомлений рабочего стола не найдена")
                     : reply.error().message());
        } else {
            failing_ = false;
            ++delivered_;
            // Close may have removed the tag meanwhile, so the id is stored only when the entry is
            // still there.
            if (!tag.isEmpty() && shown_.contains(tag)) {
                Shown& s = shown_[tag];
                s.id = reply.value();
                // A Close that came while the id was 0 was only noted; now that the id is known,
                // it is carried out.
                if (s.closeWhenKnown) Close(tag);
            }
        }
        w->deleteLater();
    });
}

void DesktopNotifier::Close(const QString& tag) {
    const auto it = shown_.find(tag);
    if (it == shown_.end()) return;
    // Before the answer, the desktop's id is unknown, and CloseNotification needs it.
    if (it->id == 0) {
        it->closeWhenKnown = true;  // its id is still on the way
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kService),
                                                           QStringLiteral("CloseNotification"));
        call << it->id;
        bus.asyncCall(call);
    }
    // The entry goes even without a bus, so the next Notify with this tag makes a new notification
    // rather than replacing this one.
    shown_.erase(it);
}

}  // namespace shell
