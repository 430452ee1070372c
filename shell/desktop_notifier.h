// Desktop notifications through the freedesktop notification service on the
// session D-Bus. Where no session bus or no service is there, a notification
// is dropped and the program goes on as before; nothing here ever waits for
// the bus.
#pragma once
#include <QObject>
#include <QString>

class DesktopNotifier final : public QObject {
    Q_OBJECT
public:
    // `appName` names the sender in the desktop's list.
    explicit DesktopNotifier(const QString& appName, QObject* parent = nullptr);

    // Sends one notification. `urgent` asks for the critical urgency, which
    // a desktop keeps on the screen until the user closes it.
    void Notify(const QString& summary, const QString& body, bool urgent);

    // Notifications sent and answered by a service, for a status display.
    int Delivered() const { return delivered_; }

signals:
    // The first failure after a success (or since the start), with the
    // bus's reason: one line for the debug window, not one per notification.
    void Failed(const QString& text);

private:
    QString appName_;
    bool failing_ = false;
    int delivered_ = 0;
};
