// What the monitor window's pages build their controls from.
#include "monitor/ui/page_widgets.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>

#include "platform/decimal_separator.h"
#include "shell/skinned_window.h"

namespace monitor {

namespace page_widgets {

// Sets the object name on the new label, so a style sheet's #name selector can match it.
QLabel* NamedLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// Measures each text in the label's own font and keeps the widest, plus 4 pixels. Texts 30 and 42
// pixels wide give a minimum of 46; an empty list gives 4.
void ReserveWidth(QLabel* label, std::initializer_list<const char*> texts) {
    const QFontMetrics metrics(label->font());
    int width = 0;
    for (const char* t : texts) width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(t)));
    label->setMinimumWidth(width + 4);
}

// Gives each group the size-13 form font itself, whatever its parent's font is.
QGroupBox* Group(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    group->setFont(shell::FormFont(13));
    return group;
}

// Widens the platform's separator through Latin-1, so it is taken as one byte.
QChar DecimalSeparator() { return QLatin1Char(platform::DecimalSeparator()); }

}  // namespace page_widgets

}  // namespace monitor
