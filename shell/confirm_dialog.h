// The confirmation dialog: a question with "Да" and "Нет".
#pragma once
#include "shell/skinned_window.h"

class QPushButton;
class QFrame;

namespace shell {

class WrapLabel;

class ConfirmDialog : public SkinnedWindow {
    Q_OBJECT
public:
    explicit ConfirmDialog(QWidget* owner);

    void SetQuestion(const QString& question);
    // Makes "Нет" the default button and gives it the focus, so Enter
    // answers "Нет" unless the user moves to "Да" first.
    void SetDefaultNo();

    void sBitBtnOkClick();
    void sBitBtnCancelClick();
    // "Да" takes the left half of the bottom edge, "Нет" the rest.
    void FormResize();

protected:
    // The stored bounds, grown where the text needs more room.
    void FormShow() override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    WrapLabel* question_;
    QFrame* bottom_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Which answer Enter gives while the user has not moved between the buttons.
enum class DefaultAnswer { Yes, No };

// True exactly when the user answered "Да" (or pressed Enter with "Да" the
// default); "Нет", Esc and the close box give false. A question that starts a
// write passes DefaultAnswer::No, so no stray Enter can say yes to it.
bool AskYesNo(QWidget* owner, const QString& question, const QString& caption,
              DefaultAnswer defaultAnswer = DefaultAnswer::Yes);

}  // namespace shell
