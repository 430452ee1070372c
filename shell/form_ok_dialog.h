// The confirmation dialog: a question with "Да" and "Нет".
#pragma once
#include "shell/form.h"

class QLabel;
class QPushButton;
class QFrame;

class TFormOkDialog : public TForm {
    Q_OBJECT
public:
    explicit TFormOkDialog(QWidget* owner);

    void SetQuestion(const QString& question);

    void sBitBtnOkClick();
    void sBitBtnCancelClick();
    // "Да" takes the left half of the bottom edge, "Нет" the rest.
    void FormResize();

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QLabel* question_;
    QFrame* bottom_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// True exactly when the user answered "Да" (or pressed Enter); "Нет", Esc and
// the close box give false.
bool AskYesNo(QWidget* owner, const QString& question, const QString& caption);
