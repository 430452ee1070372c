// The monitor window's control page: the controller's commands as buttons,
// in groups by what they act on. A click is passed on by the button's name.
#pragma once
#include <QWidget>

namespace monitor {

class ControlPage final : public QWidget {
    Q_OBJECT
public:
    explicit ControlPage(QWidget* parent = nullptr);

signals:
    // `button` is the objectName of the command's button, as in
    // device::kControlCommands.
    void CommandClicked(const char* button);
};

}  // namespace monitor
