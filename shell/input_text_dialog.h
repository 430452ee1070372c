// The text input dialog: a prompt, one line of text and "ОК".
#pragma once
#include <QChar>

#include "shell/skinned_window.h"

class QLabel;
class QLineEdit;

namespace shell {


class InputTextDialog : public SkinnedWindow {
    Q_OBJECT
public:
    explicit InputTextDialog(QWidget* owner);

    void SetPrompt(const QString& prompt);
    void SetText(const QString& text);
    QString Text() const;
    // A character shown in place of each typed one; none shows the text.
    void SetPasswordChar(QChar c);

    void sBitBtnClick();

protected:
    bool FormKeyDown(QKeyEvent* key) override;

private:
    QLabel* prompt_;
    QLineEdit* edit_;
};

// Asks for a line of text. On "ОК" (or Enter) `text` takes what was typed and
// the result is true; Esc and the close box leave `text` as it was.
bool InputText(QWidget* owner, const QString& caption, const QString& prompt, QString& text,
               QChar passwordChar = QChar());

}  // namespace shell
