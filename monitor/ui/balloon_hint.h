// The window's hints as balloons of limited width: a control's hint text is
// its tool tip, shown with its lines wrapped so the balloon stays at most
// kMaxWidth pixels wide.
#pragma once
#include <QObject>
#include <QString>

class QFontMetrics;
class QWidget;

namespace monitor {


class BalloonHint final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 300;

    explicit BalloonHint(QObject* parent = nullptr);

    // Gives `control` its hint; the lines of `text` are kept.
    void Attach(QWidget* control, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

// `text` with every line broken between words so that none is wider than
// `width` at `metrics`. A single word wider than that stays whole.
QString WrapHintText(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace monitor
