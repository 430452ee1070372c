// The indicator lamp, painted as a small lit bead.
#include "monitor/ui/indicator_lamp.h"

#include <QPainter>
#include <QRadialGradient>

namespace monitor {

IndicatorLamp::IndicatorLamp(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void IndicatorLamp::SetBrushColor(const QColor& colour) {
    if (colour == brush_) return;
    brush_ = colour;
    update();
}

void IndicatorLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // The colour itself fills the lamp, so it reads exactly as given; a light
    // sheen on top gives it depth without changing its tone.
    p.setPen(QPen(brush_.darker(175), 1.2));
    p.setBrush(brush_);
    p.drawEllipse(r);
    QRadialGradient sheen(r.center() - QPointF(r.width() * 0.18, r.height() * 0.22), r.width() * 0.55);
    sheen.setColorAt(0, QColor(255, 255, 255, 150));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawEllipse(r);
}

}  // namespace monitor
