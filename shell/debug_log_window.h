// The debug window: the worker thread's status and error texts, one a line,
// while the user keeps the window open.
#pragma once
#include <QPointer>

#include "shell/skinned_window.h"

class QKeyEvent;
class QListWidget;
class QMenu;

namespace shell {


class DebugLogWindow : public SkinnedWindow {
    Q_OBJECT
public:
    explicit DebugLogWindow(QWidget* owner);

    // Appends a line exactly as given; the view stays where the user left it.
    void AddLine(const QString& text);
    int LineCount() const;
    QString Line(int index) const;

    void mClearClick();

protected:
    // Stores the bounds, then the window goes: it is destroyed once closed.
    void FormClose() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QListWidget* list_;
    QMenu* menu_;
};

// The one debug window of the program while it exists; none otherwise.
extern QPointer<DebugLogWindow> DebugWindow;

// Creates the debug window when there is none (owned by `owner`; its first
// lines are the settings notes), then shows it and brings it to the front;
// the lines of an existing window remain.
DebugLogWindow* OpenDebugWindow(QWidget* owner);
// A posted text: a line of the debug window when that window exists.
void AddDebugLine(const QString& text);
// The main windows' key for the debug window: Ctrl and Shift held with D.
bool IsDebugWindowKey(const QKeyEvent* key);

}  // namespace shell
