// The look shared by the updater window's action buttons.
#pragma once
#include <QPushButton>
#include <QString>

namespace updater {

QPushButton* ActionButton(const char* name, const QString& text, QWidget* parent);

}  // namespace updater
