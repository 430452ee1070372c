// The message window: an information or error text with one button, closed
// by the button, Enter, Esc, the close box, or a time limit.
#pragma once
#include <QString>

#include <cstdint>

#include "shell/skinned_window.h"

class QPushButton;
class QTimer;

namespace shell {

class WrapLabel;

class MessageDialog : public SkinnedWindow {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 100;

    explicit MessageDialog(QWidget* owner);

    // Time left before the window closes itself; 0 means no limit. Counted
    // down by the timer as an unsigned number, so only a positive multiple of
    // 100 ever reaches 0 exactly: any other value (the largest, passed as -1,
    // among them) steps past it, wraps around, and the window stays open.
    std::uint32_t remainingMs = 0;

    void SetText(const QString& text);
    void SetErrorStyle(bool error);

    // Handlers, public so the timer rule can be driven step by step.
    void Timer1Timer();
    void sBitBtnClick();

protected:
    // The stored bounds, grown where the text needs more room.
    void FormShow() override;
    bool FormKeyDown(QKeyEvent* key) override;

private:
    WrapLabel* text_;
    QPushButton* button_;
    QTimer* timer_;
};

// Shows the message window modally and destroys it. `owner` may be none; the
// window then stands on the taskbar by itself.
void ShowMessageForm(QWidget* owner, const QString& text, const QString& caption, std::uint32_t timeoutMs,
                     bool errorStyle);
// The information box: the tick and "  ОK".
void ShowInfoBox(QWidget* owner, const QString& text, const QString& caption, std::uint32_t timeoutMs);
// The error box: the cross and "  Закрыть", closed only by the user.
void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption);

}  // namespace shell
