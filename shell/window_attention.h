// Taskbar attention for a program's main window, asked for whatever window
// of the program has the focus: Qt's own request is dropped while a window
// that stands over the main one (the debug window) has it.
#pragma once

class QWidget;

namespace shell {


void AskWindowAttention(QWidget* window);

}  // namespace shell
