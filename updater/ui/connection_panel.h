// The updater window's connection panel: the steps that bring the controller
// into its boot loader, and the restart command with its outcome beside it.
// It covers the device panel while no boot loader answers.
#pragma once
#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace updater {


class ConnectionPanel final : public QFrame {
    Q_OBJECT
public:
    // The header while the boot loader is awaited.
    static const char kConnectHeader[];

    explicit ConnectionPanel(QWidget* parent = nullptr);

    void SetHeader(const QString& text);
    // A port that did not open has nobody to send the restart to.
    void SetRestartEnabled(bool enabled);
    void ShowRestartResult(const QString& text);
    void ClearRestartResult();

signals:
    void RestartClicked();

private:
    QLabel* labelConnectHeader_ = nullptr;
    QPushButton* buttonRestartBrenvolt_ = nullptr;
    QLabel* labelRestartResult_ = nullptr;
};

}  // namespace updater
