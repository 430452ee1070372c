// The monitor's icon in the desktop's notification area: a ball in the
// colour of the window's status (red for an alarm), the status or the alarm
// as its tip, and a menu to open the window or quit. It follows a
// notification area that appears or goes away while the program runs.
#pragma once
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace monitor {


class TrayIcon final : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // `ball` as the window's state image (kRedBall, kYellowBall,
    // kGreenBall); `text` the status or the alarm.
    void ShowState(int ball, const QString& text);
    int Ball() const { return ball_; }
    QMenu* Menu() const { return menu_.get(); }
    QString ToolTip() const;

    // Whether the desktop has a notification area to show the icon in.
    static bool Available();
    // Looks again whether there is a notification area; on a change the
    // icon goes into the new one and AvailableChanged is emitted. Also run
    // by a timer, as Qt tells of no tray that comes or goes.
    void CheckAvailable();
    bool WasAvailable() const { return available_; }

    // "Остановить аварию" in the menu while an alarm runs.
    void ShowStopAlarm(bool shown);

signals:
    void OpenWindow();  // "Открыть", or a click on the icon
    void StopAlarm();   // "Остановить аварию"
    void Quit();        // "Выход"
    void AvailableChanged(bool available);

private:
    QSystemTrayIcon* icon_ = nullptr;  // a child object
    std::unique_ptr<QMenu> menu_;      // a menu takes no QObject parent
    QAction* stopAlarm_ = nullptr;
    int ball_ = -1;
    bool available_ = false;
};

}  // namespace monitor
