// Painting the status ball: a soft shadow, a shaded body and a gloss, so the
// colours read at a glance against light and dark skins alike.
#include "updater/ui/state_ball.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace updater {

StateBall::StateBall(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StateBall::SetImageIndex(int index) {
    if (index != kRed && index != kYellow && index != kGreen && index != kGrey) index = kNone;
    if (index == index_) return;
    index_ = index;
    update();
}

QColor StateBall::Colour(int index) {
    switch (index) {
        case kRed: return QColor(0xD6, 0x32, 0x2A);
        case kYellow: return QColor(0xF0, 0xB0, 0x1C);
        case kGreen: return QColor(0x2E, 0xA4, 0x4F);
        case kGrey: return QColor(0x9A, 0x9F, 0xA6);
        default: return {};
    }
}

void StateBall::paintEvent(QPaintEvent*) {
    const QColor body = Colour(index_);
    if (!body.isValid()) return;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(2.0, 1.5, -2.0, -2.5);

    // A shadow just below the ball lifts it off the panel.
    QRadialGradient shadow(area.center() + QPointF(0, 1.6), area.width() / 2 + 1.5);
    shadow.setColorAt(0.80, QColor(0, 0, 0, 60));
    shadow.setColorAt(1.00, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(area.translated(0, 1.6).adjusted(-1.5, -1.5, 1.5, 1.5));

    // The body, lit from the upper left.
    QRadialGradient shade(area.center() - QPointF(area.width() * 0.18, area.height() * 0.22), area.width() * 0.72);
    shade.setColorAt(0.0, body.lighter(150));
    shade.setColorAt(0.55, body);
    shade.setColorAt(1.0, body.darker(150));
    p.setBrush(shade);
    p.setPen(QPen(body.darker(175), 1.0));
    p.drawEllipse(area);

    // The gloss: a pale cap over the upper half.
    const QRectF cap(area.left() + area.width() * 0.2, area.top() + area.height() * 0.07, area.width() * 0.6,
                     area.height() * 0.42);
    QLinearGradient gloss(cap.topLeft(), cap.bottomLeft());
    gloss.setColorAt(0.0, QColor(255, 255, 255, 190));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(cap);
}

}  // namespace updater
