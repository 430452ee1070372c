// Balloon hints: tool tips wrapped to the balloon's width.
#include "monitor/ui/balloon_hint.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

namespace monitor {

namespace {

// The balloon's frame and padding take this much of its width.
constexpr int kFrameWidth = 20;

}  // namespace

BalloonHint::BalloonHint(QObject* parent) : QObject(parent) {}

// Attach only stores the text as the control's plain tool tip and routes the control's events
// through this object, so the wrapping is done each time the hint is shown, in eventFilter.
void BalloonHint::Attach(QWidget* control, const QString& text) {
    control->setToolTip(text);
    control->installEventFilter(this);
}

bool BalloonHint::eventFilter(QObject* watched, QEvent* e) {
    // Only tool-tip events on widgets are taken over; any other event goes to the base filter
    // unchanged.
    if (e->type() != QEvent::ToolTip || !watched->isWidgetType()) return QObject::eventFilter(watched, e);
    auto* control = static_cast<QWidget*>(watched);
    const QString text = control->toolTip();
    if (text.isEmpty()) return QObject::eventFilter(watched, e);
    const auto* help = static_cast<QHelpEvent*>(e);
    // The wrapper gets kMaxWidth less the frame, 300 - 20 = 280 pixels, measured in the tool-tip
    // font.
    QToolTip::showText(help->globalPos(), WrapHintText(text, QFontMetrics(QToolTip::font()), kMaxWidth - kFrameWidth),
                       control);
    // Returning true consumes the event, so Qt does not also show the unwrapped tool tip.
    return true;
}

QString WrapHintText(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '), Qt::KeepEmptyParts)) {
            const QString joined = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // A break needs a non-empty current line, so the first word of each line is always
            // placed even when it alone is wider than width.
            if (!current.isEmpty() && metrics.horizontalAdvance(joined) > width) {
                out << current;
                current = word;
            } else {
                current = joined;
            }
        }
        // Each input line, even an empty one, gives at least one output line, so blank lines are
        // kept.
        out << current;
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace monitor
