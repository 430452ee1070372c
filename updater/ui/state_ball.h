// The coloured ball beside the connection status: red, yellow, green or grey,
// drawn rather than loaded so it stays round and sharp at every scale.
#pragma once
#include <QColor>
#include <QWidget>

namespace updater {

class StateBall final : public QWidget {
    Q_OBJECT
public:
    // The pictures of the ball, by index; kNone shows nothing.
    static constexpr int kNone = -1;
    static constexpr int kRed = 0;
    static constexpr int kYellow = 1;
    static constexpr int kGreen = 2;
    static constexpr int kGrey = 3;
    static constexpr int kSize = 32;

    explicit StateBall(QWidget* parent = nullptr);

    int ImageIndex() const { return index_; }
    // Any index other than the four pictures shows nothing.
    void SetImageIndex(int index);

    // The body colour of a picture; invalid for kNone.
    static QColor Colour(int index);

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int index_ = kNone;
};

}  // namespace updater
