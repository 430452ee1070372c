// The updater window's progress panel: what is being done and how far it
// is, floating centred over the client area while a long request runs.
#pragma once
#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;

namespace updater {


class ProgressPanel final : public QFrame {
    Q_OBJECT
public:
    // Lies over `client`, outside its layout; hidden until Start.
    explicit ProgressPanel(QWidget* client);

    // Shows the panel centred with `text` over an empty bar running to `maximum`.
    void Start(const QString& text, int maximum);
    // A position on the bar; a negative one hides the panel.
    void SetPosition(int position);
    // Centres the panel again after the client area changed its size.
    void Recentre();

private:
    QLabel* header_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace updater
