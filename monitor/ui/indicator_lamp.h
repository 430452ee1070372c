// A round indicator lamp: one of the state page's end-sensor, button and
// relay indicators, filled with the colour the state decoding gives.
#pragma once
#include <QColor>
#include <QWidget>

namespace monitor {

class IndicatorLamp final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ BrushColor WRITE SetBrushColor)
public:
    explicit IndicatorLamp(QWidget* parent = nullptr);

    QColor BrushColor() const { return brush_; }
    void SetBrushColor(const QColor& colour);

    QSize sizeHint() const override { return {18, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor brush_ = Qt::white;
};

}  // namespace monitor
