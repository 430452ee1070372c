// The status label that fits its text into its place.
#include "shell/elide_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace shell {

namespace {

const QString kEllipsis = QStringLiteral("…");

// The longest run of whole words from `words` that fits with "…" after it.
QString ElideWords(const QStringList& words, const QFontMetrics& fm, int width) {
    QString line;
    for (const QString& word : words) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // Stops at the first word that does not fit together with the ellipsis; with words "Порт
        // COM3 открыт" and room for "Порт COM3…" only, the result is "Порт COM3…".
        if (fm.horizontalAdvance(longer + kEllipsis) > width) break;
        line = longer;
    }
    // Not even the first word fits: it is cut, as nothing else can be done.
    if (line.isEmpty()) return fm.elidedText(words.join(QLatin1Char(' ')), Qt::ElideRight, width);
    return line + kEllipsis;
}

}  // namespace

QStringList FitLines(const QString& text, const QFontMetrics& fm, int width, int maxLines, bool* cut) {
    // Every paragraph broken into lines of whole words.
    QStringList all;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A word is always placed on an empty line, even when it alone is wider, so no line is
            // empty unless its paragraph is; the width check below cuts such a word.
            if (!line.isEmpty() && fm.horizontalAdvance(longer) > width) {
                all.append(line);
                line = word;
            } else {
                line = longer;
            }
        }
        // An empty paragraph still adds an empty line, so a blank line in the text stays blank.
        all.append(line);
    }
    bool left = all.size() > maxLines;
    // A maxLines of 0 or less still keeps one line.
    QStringList lines = all.mid(0, std::max(1, maxLines));
    // The kept last line already fits, but with "…" added it may not, so its words are fitted
    // again; with five lines of text and maxLines 3, lines one to three remain, the third ending
    // in "…".
    if (left) lines.last() = ElideWords(lines.last().split(QLatin1Char(' ')), fm, width);
    for (QString& line : lines) {
        if (fm.horizontalAdvance(line) <= width) continue;
        line = fm.elidedText(line, Qt::ElideRight, width);  // one word wider than the line
        left = true;
    }
    if (cut) *cut = left;
    return lines;
}

ElideLabel::ElideLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The Ignored horizontal policy lets the layout give the label any width, whatever the text,
    // so a long status never widens the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElideLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("Устройство подключено ...")) + m.left() + m.right(),
            fontMetrics().lineSpacing() * maxLines_ + m.top() + m.bottom()};
}

QSize ElideLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("Ww…")) + m.left() + m.right(),
            fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

QStringList ElideLabel::ShownLines() const {
    // The height decides how many lines are used; 40 pixels at a line spacing of 16 gives 2, kept
    // between 1 and maxLines_, and the max guards against a zero spacing.
    const int lines = std::clamp(contentsRect().height() / std::max(1, fontMetrics().lineSpacing()), 1, maxLines_);
    return FitLines(text(), fontMetrics(), contentsRect().width(), lines);
}

void ElideLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStringList lines = ShownLines();
    // Drawing through the style gives the disabled colours when the label is disabled; the lines
    // go as one text with line breaks, centred vertically as a block.
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          lines.join(QLatin1Char('\n')), foregroundRole());
}

void ElideLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    UpdateToolTip();
}

bool ElideLabel::event(QEvent* e) {
    // QLabel::setText is not virtual: a new text is seen by its repaint.
    if (e->type() == QEvent::Paint) UpdateToolTip();
    return QLabel::event(e);
}

void ElideLabel::UpdateToolTip() {
    bool cut = false;
    const int lines = std::clamp(contentsRect().height() / std::max(1, fontMetrics().lineSpacing()), 1, maxLines_);
    FitLines(text(), fontMetrics(), contentsRect().width(), lines, &cut);
    // An empty tip removes the tooltip once everything fits again; setting it only on change keeps
    // the frequent paints cheap.
    const QString tip = cut ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
}

}  // namespace shell
