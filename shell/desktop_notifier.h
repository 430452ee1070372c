// Desktop notifications through the freedesktop notification service on the
// session D-Bus. Where no session bus or no service is there, a notification
// is dropped and the program goes on as before; nothing here ever waits for
// the bus.
#pragma once
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

namespace shell {

class DesktopNotifier final : public QObject {
    Q_OBJECT
public:
    // `appName` names the sender in the desktop's list; `desktopEntry` (the
    // .desktop file's name without its suffix) and `icon` tie every
    // notification to the program.
    DesktopNotifier(const QString& appName, const QString& desktopEntry, const QIcon& icon, QObject* parent = nullptr);

    // Sends one notification. `urgent` asks for the critical urgency, which
    // a desktop keeps on the screen until the user closes it. It replaces the
    // notification last sent with the same non-empty `tag` in place.
    void Notify(const QString& summary, const QString& body, bool urgent, const QString& tag = {});
    // Withdraws the notification last sent with `tag`, if it is still there.
    void Close(const QString& tag);

    // Notifications sent and answered by a service, for a status display.
    int Delivered() const { return delivered_; }

signals:
    // The first failure after a success (or since the start), with the
    // bus's reason: one line for the debug window, not one per notification.
    void Failed(const QString& text);

private:
    void Fail(const QString& text);

    // The desktop's id of a tag's notification; 0 while its answer is on the
    // way or none was sent. A close asked for meanwhile waits for the id.
    struct Shown {
        unsigned id = 0;
        bool closeWhenKnown = false;
    };
    QString appName_;
    QString desktopEntry_;
    QIcon icon_;
    QHash<QString, Shown> shown_;
    bool failing_ = false;
    int delivered_ = 0;
};

}  // namespace shell
