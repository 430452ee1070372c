// The monitor's icon in the desktop's notification area: a ball in the
// colour of the window's status (red for an alarm), the status or the alarm
// as its tip, and a menu to open the window or quit.
#pragma once
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

class TTrayIcon final : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* parent = nullptr);
    ~TTrayIcon() override;

    // `ball` as the window's state image (kRedBall, kYellowBall,
    // kGreenBall); `text` the status or the alarm.
    void ShowState(int ball, const QString& text);
    int Ball() const { return ball_; }
    QString ToolTip() const;

    // Whether the desktop has a notification area to show the icon in.
    static bool Available();

signals:
    void OpenWindow();  // "Открыть", or a click on the icon
    void Quit();        // "Выход"

private:
    QSystemTrayIcon* icon_ = nullptr;  // a child object
    std::unique_ptr<QMenu> menu_;      // a menu takes no QObject parent
    int ball_ = -1;
};
