// The confirmation dialog and AskYesNo.
#include "shell/confirm_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "settings/program_settings.h"
#include "shell/pictures.h"
#include "shell/wrap_label.h"

namespace shell {

// The question fills the body, and the bottom panel holds "Да" and "Нет" side by side. "Да" is the
// default button until SetDefaultNo moves it.
ConfirmDialog::ConfirmDialog(QWidget* owner) : SkinnedWindow(owner, QString::fromUtf8(settings::form_names::kOkDialog), !owner) {
    setFont(FormFont(16));
    // The starting size; FormShow grows it where the question needs more room.
    resize(475, 198);
    setMinimumSize(300, 150);

    question_ = new WrapLabel(this);
    // A placeholder until SetQuestion replaces it.
    question_->setText(QStringLiteral("?"));
    question_->setObjectName(QStringLiteral("sPanel1"));
    question_->setFrameShape(QFrame::StyledPanel);
    question_->setAlignment(Qt::AlignCenter);
    question_->setContentsMargins(16, 12, 16, 12);

    bottom_ = new QFrame(this);
    bottom_->setObjectName(QStringLiteral("sPanel2"));
    bottom_->setFixedHeight(48);
    ok_ = new QPushButton(TickIcon(), QStringLiteral("   Да"), bottom_);
    ok_->setObjectName(QStringLiteral("sBitBtnOk"));
    ok_->setIconSize(QSize(32, 32));
    ok_->setDefault(true);
    cancel_ = new QPushButton(CrossIcon(), QStringLiteral("   Нет"), bottom_);
    cancel_->setObjectName(QStringLiteral("sBitBtnCancel"));
    cancel_->setIconSize(QSize(32, 32));
    ok_->setProperty("edge", true);  // skins draw them square, as part of the frame
    cancel_->setProperty("edge", true);
    connect(ok_, &QPushButton::clicked, this, &ConfirmDialog::sBitBtnOkClick);
    connect(cancel_, &QPushButton::clicked, this, &ConfirmDialog::sBitBtnCancelClick);
    // The buttons follow the bottom panel's own size, which can change after the dialog's resize
    // event, so the panel's resize events also run FormResize.
    bottom_->installEventFilter(this);

    StackBodyAndBottom(this, question_, bottom_);
}

void ConfirmDialog::FormShow() {
    SkinnedWindow::FormShow();
    // The base show runs first, so the size fitted from the question's text and the bottom panel's
    // height is the one that stays.
    PlaceAt(FitToText(this, question_, bottom_->height()));
}

void ConfirmDialog::SetQuestion(const QString& question) { question_->setText(question); }

void ConfirmDialog::SetDefaultNo() {
    ok_->setDefault(false);
    cancel_->setDefault(true);
    // A focused button takes Enter itself, so the focus goes with the default.
    cancel_->setFocus();
}

void ConfirmDialog::sBitBtnOkClick() { done(Accepted); }
void ConfirmDialog::sBitBtnCancelClick() { done(Rejected); }

void ConfirmDialog::FormResize() {
    // The split point comes from the dialog's width, and "Нет" takes the rest of the panel: with
    // dialog and panel both 475 wide, "Да" gets 237 pixels and "Нет" 238.
    const int half = width() / 2;
    const int h = bottom_->height();
    ok_->setGeometry(0, 0, half, h);
    cancel_->setGeometry(half, 0, bottom_->width() - half, h);
}

void ConfirmDialog::resizeEvent(QResizeEvent* e) {
    SkinnedWindow::resizeEvent(e);
    FormResize();
}

bool ConfirmDialog::eventFilter(QObject* watched, QEvent* e) {
    if (watched == bottom_ && e->type() == QEvent::Resize) FormResize();
    return SkinnedWindow::eventFilter(watched, e);
}

// Only Accepted counts as yes; RunModal runs the dialog that `form` owns and returns its result.
bool AskYesNo(QWidget* owner, const QString& question, const QString& caption, DefaultAnswer defaultAnswer) {
    auto form = std::make_unique<ConfirmDialog>(owner);
    form->SetQuestion(question);
    if (defaultAnswer == DefaultAnswer::No) form->SetDefaultNo();
    form->setWindowTitle(caption);
    return RunModal(form) == QDialog::Accepted;
}

}  // namespace shell
