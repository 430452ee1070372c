// The wrapping label and fitting a window to it.
#include "shell/wrap_label.h"

#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace shell {

namespace {

// Breaks between words first, and inside a word only when that word alone is wider than the line,
// so a long path is never cut off.
QTextOption WrapOption(Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Line breaks as the text layout knows them.
QString Lines(QString text) {
    // "\r\n" is replaced before the single characters, so it gives one break, not two; e.g.
    // "a\r\nb" becomes two lines.
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

// Lays the text out at `width`, at least 1 pixel, summing the line heights and rounding the total
// up. The 10000 cap bounds the loop.
int TextHeight(const QString& text, const QFont& font, int width, Qt::Alignment alignment) {
    QTextLayout layout(Lines(text), font);
    layout.setTextOption(WrapOption(alignment));
    layout.beginLayout();
    qreal height = 0;
    for (int i = 0; i < 10000; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        height += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(height));
}

}  // namespace

WrapLabel::WrapLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

// Insets each side by the contents margin plus frame width and margin. heightForWidth,
// minimumSizeHint and paintEvent use the same inset, so measured and painted text agree.
QRect WrapLabel::TextRect(const QRect& outer) const {
    const QMargins m = contentsMargins();
    const int f = frameWidth() + margin();
    return outer.adjusted(m.left() + f, m.top() + f, -(m.right() + f), -(m.bottom() + f));
}

int WrapLabel::heightForWidth(int width) const {
    const QRect room = TextRect(QRect(0, 0, width, 0));
    // A zero-height rect inset this way has a negative height equal to the vertical insets; e.g. 3
    // above and 3 below give -6, so padding is 6.
    const int padding = -room.height();  // the margins above and below the text
    return TextHeight(text(), font(), room.width(), alignment()) + padding;
}

// The width is the unwrapped text's width plus the insets, capped at 400 and raised to at least
// 80. The height then comes from wrapping at that width.
QSize WrapLabel::sizeHint() const {
    const int width = std::min(QFontMetrics(font()).horizontalAdvance(Lines(text())) + 2 * (frameWidth() + margin()) +
                                   contentsMargins().left() + contentsMargins().right(),
                               400);
    return {std::max(width, 80), heightForWidth(std::max(width, 80))};
}

QSize WrapLabel::minimumSizeHint() const {
    const QRect room = TextRect(QRect(0, 0, 80, 0));
    // One line of text plus the vertical insets, at the 80-pixel floor width.
    return {80, QFontMetrics(font()).height() - room.height()};
}

void WrapLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    // The text is drawn by hand with the same wrap option TextHeight uses, so painted breaks match
    // the measured height. The disabled colour group is used when the label is disabled.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    painter.drawText(QRectF(TextRect(contentsRect().marginsAdded(contentsMargins()))), Lines(text()),
                     WrapOption(alignment()));
}

QRect FitToText(const QWidget* form, const WrapLabel* label, int rest) {
    if (!form || !label) return form ? form->geometry() : QRect();
    const QScreen* screen = form->screen();
    // Without a screen, a 4096 by 4096 area is assumed.
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    // Room for the frame the window manager adds.
    const int frame = form->frameGeometry().height() - form->height();
    const int frameH = frame > 0 ? frame : 40;
    // Neither limit is below the form's current size, so fitting never shrinks it.
    const int maxH = std::max(form->height(), avail.height() - frameH);
    const int maxW = std::max(form->width(), avail.width() - 16);

    QSize size = form->size();
    // Each pass tests whether the text fits at the current width within maxH. If not, the width
    // grows by the larger of 40 and an eighth; e.g. 600 becomes 675. After 40 passes the loop ends
    // as it stands.
    for (int i = 0; i < 40; ++i) {
        const int wantH = std::max(size.height(), label->heightForWidth(size.width()) + rest);
        if (wantH <= maxH || size.width() >= maxW) {
            size.setHeight(std::min(wantH, maxH));
            break;
        }
        size.setWidth(std::min(maxW, size.width() + std::max(40, size.width() / 8)));
    }
    size = size.expandedTo(form->minimumSize()).boundedTo(form->maximumSize());
    QRect r(form->geometry().topLeft(), size);
    // An unchanged size keeps the position too.
    if (size == form->size()) return r;
    // Grown beyond the screen's edge: back onto it, the title bar kept on it.
    if (r.right() > avail.right()) r.moveRight(std::max(avail.left(), avail.right()));
    if (r.bottom() > avail.bottom()) r.moveBottom(avail.bottom());
    if (r.left() < avail.left()) r.moveLeft(avail.left());
    const int title = form->geometry().top() - form->frameGeometry().top();
    // The title height is taken from geometry against frame geometry. The top stays that far below
    // the available area's top, so the title bar remains on screen.
    if (r.top() < avail.top() + title) r.moveTop(avail.top() + title);
    return r;
}

}  // namespace shell
