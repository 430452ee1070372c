// Tick, cross, pen, state balls, window icons and logos painted with
// antialiasing.
#include "shell/pictures.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <functional>
#include <iterator>

namespace shell {

namespace {

using Painting = std::function<void(QPainter&)>;

// Paints on a 32-unit square canvas at 1x and 2x.
QIcon IconOf(const Painting& paint) {
    // The same drawing is painted once into a 32 px pixmap and once into a 64 px pixmap. The
    // painter's scale keeps the Painting's coordinates at 0..32 in both, so one drawing serves
    // both sizes.
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(32 * scale, 32 * scale);
        // A new QPixmap's contents are undefined, so it is cleared to transparent first; otherwise
        // whatever lies outside the drawing would show.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        paint(p);
        // The painter is ended before the pixmap goes into the icon, so the icon gets the finished
        // picture.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void Disc(QPainter& p, const QColor& light, const QColor& dark) {
    // A vertical gradient runs from light at y 2 to dark at y 30. The outline uses the dark colour
    // made darker by a factor of 1.15.
    QLinearGradient fill(0, 2, 0, 30);
    fill.setColorAt(0, light);
    fill.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(115), 1));
    p.setBrush(fill);
    // The half-unit offset puts the 1-unit outline on pixel centres. The disc spans 2.5 to 29.5,
    // which keeps it 2.5 units clear of every edge.
    p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
}

QPainterPath DropPath(const QRectF& r) {
    // A water drop: a point at the top, a round belly below.
    QPainterPath path;
    // Traced for r = (4, 3, 30, 41): the point is at (19, 3) and the right curve ends at (34,
    // 30.06). The belly is the circle in the 30-wide square at y 14..44, and the left curve
    // mirrors the right back to the point. Because the circle's diameter is r's width, a rect no
    // taller than it is wide puts the belly's square above r.top().
    const qreal cx = r.center().x();
    path.moveTo(cx, r.top());
    path.cubicTo(cx + r.width() * 0.18, r.top() + r.height() * 0.28, r.right(), r.top() + r.height() * 0.45,
                 r.right(), r.top() + r.height() * 0.66);
    // Sweeping -180° from 0° runs clockwise on screen. It passes under the belly, from its right
    // side through the lowest point to its left side.
    path.arcTo(QRectF(r.left(), r.bottom() - r.width(), r.width(), r.width()), 0, -180);
    path.cubicTo(r.left(), r.top() + r.height() * 0.45, cx - r.width() * 0.18, r.top() + r.height() * 0.28, cx,
                 r.top());
    path.closeSubpath();
    return path;
}

void PaintDrop(QPainter& p, const QRectF& r) {
    QLinearGradient water(r.topLeft(), r.bottomRight());
    water.setColorAt(0, QColor(0x5f, 0xc8, 0xf5));
    water.setColorAt(1, QColor(0x0b, 0x5c, 0xad));
    p.setPen(QPen(QColor(0x08, 0x4a, 0x8c), 1.2));
    p.setBrush(water);
    p.drawPath(DropPath(r));
    // A highlight on the belly.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    // The highlight sits at 22–38% of the width and 52–74% of the height, on the left half of the
    // belly.
    p.drawEllipse(QRectF(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52, r.width() * 0.16,
                         r.height() * 0.22));
}

}  // namespace

QIcon TickIcon() {
    return IconOf([](QPainter& p) {
        Disc(p, QColor(0x5c, 0xc9, 0x6b), QColor(0x1e, 0x8a, 0x3a));
        p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Disc left its gradient brush set. Without NoBrush, the open tick path would be filled as
        // if it were closed.
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(9.5, 16.5);
        tick.lineTo(14, 21);
        tick.lineTo(22.5, 11);
        p.drawPath(tick);
    });
}

QIcon CrossIcon() {
    return IconOf([](QPainter& p) {
        Disc(p, QColor(0xf0, 0x6a, 0x5e), QColor(0xb8, 0x23, 0x1d));
        p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
    });
}

QIcon PenIcon() {
    return IconOf([](QPainter& p) {
        // Moving the origin to the centre and turning 45° clockwise lets the pen be drawn upright
        // around (0, 0). The cap at the top then lands upper right, and the nib at y 5..12 lands
        // lower left.
        p.translate(16, 16);
        p.rotate(45);
        p.setPen(QPen(QColor(0x37, 0x4a, 0x5e), 1));
        p.setBrush(QColor(0xf2, 0xb1, 0x34));
        p.drawRect(QRectF(-3.5, -12, 7, 17));
        p.setBrush(QColor(0xe8, 0x7b, 0x7b));
        // The cap spans y -14.5 to -11.5, so it overlaps the body's top edge at -12 by half a unit
        // and no gap shows between them.
        p.drawRect(QRectF(-3.5, -14.5, 7, 3));
        QPainterPath nib;
        nib.moveTo(-3.5, 5);
        nib.lineTo(3.5, 5);
        nib.lineTo(0, 12);
        nib.closeSubpath();
        p.setBrush(QColor(0xf5, 0xe1, 0xc0));
        p.drawPath(nib);
    });
}

QPixmap LogoPicture(settings::Program program, qreal scale) {
    // These sizes are logical pixels. With the device pixel ratio set, the pixmap holds size ×
    // scale real pixels (440×94 for the Brenvolt logo at scale 2), while the painter still draws
    // in logical units.
    const QSize size = program == settings::Program::Brenvolt ? QSize(220, 47) : QSize(107, 113);
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (program == settings::Program::Brenvolt) {
        PaintDrop(p, QRectF(4, 3, 30, 41));
        QFont font;
        font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
        font.setBold(true);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        const QString name = QStringLiteral("БРЕНВОЛЬТ");
        const QRectF room(42, 0, 174, 47);  // a few pixels clear of the right edge
        // As large as fits: the system's font may be wider than the design's.
        for (int px = 25; px >= 10; --px) {
            font.setPixelSize(px);
            const QFontMetricsF metrics(font);
            if (std::max(metrics.horizontalAdvance(name), metrics.boundingRect(name).width()) <= room.width()) break;
        }
        p.setFont(font);
        p.setPen(QColor(0x0b, 0x4f, 0x96));
        p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, name);
    } else {
        PaintDrop(p, QRectF(20, 6, 67, 96));
        // An arrow going round: the firmware being renewed.
        p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(36, 52, 35, 35);
        // Angles are in sixteenths of a degree. The arc starts at 100°, just left of the top, and
        // runs 280° counter-clockwise to 20°, which leaves the gap at the upper right.
        p.drawArc(ring, 100 * 16, 280 * 16);
        QPainterPath head;
        // The head sits on the arc's start, near (50.5, 52.3), and points right across the gap, so
        // the arrow reads as turning clockwise.
        head.moveTo(50, 45);
        head.lineTo(60, 52.5);
        head.lineTo(50, 60);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(head);
    }
    p.end();
    return pixmap;
}

QIcon StateBallIcon(int index) {
    struct Tint {
        QColor light, mid, dark;
    };
    static const Tint tints[] = {
        {QColor(0xff, 0x9a, 0x8c), QColor(0xe5, 0x35, 0x2b), QColor(0x8c, 0x12, 0x0c)},  // red
        {QColor(0xff, 0xf1, 0x9c), QColor(0xf6, 0xbf, 0x1c), QColor(0x9c, 0x6a, 0x05)},  // yellow
        {QColor(0xa8, 0xf0, 0x9a), QColor(0x3c, 0xb8, 0x3e), QColor(0x14, 0x6b, 0x1d)},  // green
        {QColor(0xe4, 0xe6, 0xe9), QColor(0x9a, 0x9f, 0xa6), QColor(0x55, 0x5a, 0x61)},  // grey
    };
    // Only 0 to 3 (red, yellow, green, grey) are painted; any other index gives a null icon.
    if (index < 0 || index >= static_cast<int>(std::size(tints))) return {};
    const Tint& t = tints[index];
    // `t` is captured by reference. IconOf runs the painting before it returns and the table is
    // static, so the reference stays valid throughout.
    return IconOf([&t](QPainter& p) {
        // A soft shadow under the ball keeps it readable on light and dark skins.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 45));
        // The shadow is the ball's circle moved 1 unit right and 2.5 units down.
        p.drawEllipse(QRectF(3.5, 5, 26, 26));
        // Lit from the upper left, like a glass lamp.
        QRadialGradient body(QPointF(12, 11), 19, QPointF(11, 9.5));
        body.setColorAt(0, t.light);
        body.setColorAt(0.55, t.mid);
        body.setColorAt(1, t.dark);
        p.setPen(QPen(t.dark.darker(120), 1));
        p.setBrush(body);
        p.drawEllipse(QRectF(2.5, 2.5, 26, 26));
        QRadialGradient gloss(QPointF(12, 9), 8);
        gloss.setColorAt(0, QColor(255, 255, 255, 200));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawEllipse(QRectF(5, 4, 14, 11));
    });
}

QIcon ProgramIcon(settings::Program program) {
    const bool monitor = program == settings::Program::Brenvolt;
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Every size is drawn from one 128-unit design: side 32 gives a scale of 0.25, so the
        // 116-unit rounded square becomes 29 px.
        p.scale(side / 128.0, side / 128.0);
        QLinearGradient ground(0, 6, 0, 122);
        // The Brenvolt icon has a blue ground; any other program gets a green one.
        ground.setColorAt(0, monitor ? QColor(0x1f, 0x6f, 0xb2) : QColor(0x2e, 0x8b, 0x57));
        ground.setColorAt(1, monitor ? QColor(0x0b, 0x3a, 0x66) : QColor(0x12, 0x50, 0x2f));
        p.setPen(Qt::NoPen);
        p.setBrush(ground);
        p.drawRoundedRect(QRectF(6, 6, 116, 116), 24, 24);
        if (monitor) {
            // A drop above the valve bar with its red knob.
            PaintDrop(p, QRectF(34, 16, 60, 78));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xf2, 0xc1, 0x4e));
            p.drawRoundedRect(QRectF(22, 100, 84, 10), 5, 5);
            p.setPen(QPen(Qt::white, 3));
            p.setBrush(QColor(0xe0, 0x53, 0x3d));
            p.drawEllipse(QPointF(64, 105), 9, 9);
        } else {
            // A chip with an arrow going into it: firmware being written.
            const QColor pin(0xcf, 0xe8, 0xd8);
            p.setPen(QPen(pin, 4, Qt::SolidLine, Qt::RoundCap));
            // Three pins go above and below the chip at x 42, 64 and 86, and each ends at the
            // chip's edge at y 30 or y 98.
            for (int x : {42, 64, 86}) {
                p.drawLine(QPointF(x, 22), QPointF(x, 30));
                p.drawLine(QPointF(x, 98), QPointF(x, 106));
            }
            p.setBrush(QColor(0x1d, 0x2b, 0x24));
            p.drawRoundedRect(QRectF(30, 30, 68, 68), 8, 8);
            QPainterPath arrow;
            arrow.moveTo(64, 44);
            arrow.lineTo(64, 78);
            // moveTo starts a second subpath, so the shaft and the V of the head are stroked as
            // separate lines. With NoBrush set, the open V is not filled.
            arrow.moveTo(50, 64);
            arrow.lineTo(64, 80);
            arrow.lineTo(78, 64);
            p.setPen(QPen(QColor(0x7e, 0xe2, 0xa8), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(arrow);
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace shell
