// The look shared by the updater window's action buttons.
#include "updater/ui/action_button.h"

namespace updater {

QPushButton* ActionButton(const char* name, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(176, 34);
    return button;
}

}  // namespace updater
