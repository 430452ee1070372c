// The status bar's panels with their shortened long texts.
#include "shell/status_panel.h"

#include "shell/elide_label.h"

#include <QFontMetrics>

#include <algorithm>

namespace shell {

StatusPanel::StatusPanel(const QString& name, int width, QWidget* parent) : QLabel(parent) {
    setObjectName(name);
    setMinimumWidth(width);
    setTextFormat(Qt::PlainText);
}

void StatusPanel::setText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setAccessibleName(full_);
    Show();
    updateGeometry();
}

QSize StatusPanel::sizeHint() const {
    // What the label would ask for the whole text: its own room around the
    // text shown, added to the whole text's width.
    const QSize shown = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    const int room = shown.width() - metrics.horizontalAdvance(QLabel::text());
    return {std::max(minimumWidth(), metrics.horizontalAdvance(full_) + room), shown.height()};
}

QSize StatusPanel::minimumSizeHint() const { return {minimumWidth(), QLabel::minimumSizeHint().height()}; }

void StatusPanel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    Show();
}

void StatusPanel::Show() {
    // Shortened after a whole word, as the status line above does it.
    const QString shown =
        full_.isEmpty() ? QString()
                        : FitLines(full_, fontMetrics(), std::max(0, contentsRect().width() - 2 * margin()), 1).first();
    if (shown != QLabel::text()) QLabel::setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace shell
