// The message window and its two entry points.
#include "shell/message_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <memory>

#include "settings/program_settings.h"
#include "shell/pictures.h"
#include "shell/wrap_label.h"

namespace shell {

MessageDialog::MessageDialog(QWidget* owner) : SkinnedWindow(owner, QString::fromUtf8(settings::form_names::kMessage), !owner) {
    setFont(FormFont(21));
    resize(542, 321);
    setMinimumSize(260, 160);

    // The panel shows the text as its caption.
    text_ = new WrapLabel(this);
    text_->setObjectName(QStringLiteral("Panel1"));
    text_->setFrameShape(QFrame::StyledPanel);
    text_->setFont(FormFont(16));
    text_->setAlignment(Qt::AlignCenter);
    // A plain text (a failure text is never markup), wrapped wherever needed.
    text_->setContentsMargins(18, 14, 18, 14);

    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("sBitBtn"));
    button_->setFixedHeight(57);
    button_->setProperty("edge", true);  // skins draw it square, as part of the frame
    button_->setIconSize(QSize(32, 32));
    button_->setDefault(true);
    connect(button_, &QPushButton::clicked, this, &MessageDialog::sBitBtnClick);

    StackBodyAndBottom(this, text_, button_);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(kTimerMs);
    connect(timer_, &QTimer::timeout, this, &MessageDialog::Timer1Timer);
    timer_->start();

    SetErrorStyle(false);
    SetKeyPreview(true);
}

void MessageDialog::FormShow() {
    SkinnedWindow::FormShow();
    PlaceAt(FitToText(this, text_, button_->height()));
}

void MessageDialog::SetText(const QString& text) { text_->setText(text); }

void MessageDialog::SetErrorStyle(bool error) {
    button_->setIcon(error ? CrossIcon() : TickIcon());
    // "ОK" as the program has always shown it: a Cyrillic О and a Latin K.
    button_->setText(error ? QStringLiteral("  Закрыть") : QStringLiteral("  ОK"));
    // Skins may colour the button of an error box as a warning.
    button_->setProperty("error", error);
    button_->style()->unpolish(button_);
    button_->style()->polish(button_);
}

void MessageDialog::Timer1Timer() {
    if (remainingMs == 0) return;
    remainingMs -= kTimerMs;
    if (remainingMs == 0) close();
}

void MessageDialog::sBitBtnClick() { close(); }

bool MessageDialog::FormKeyDown(QKeyEvent* key) {
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            close();
            return true;
        default:
            return false;
    }
}

void ShowMessageForm(QWidget* owner, const QString& text, const QString& caption, std::uint32_t timeoutMs,
                     bool errorStyle) {
    auto form = std::make_unique<MessageDialog>(owner);
    form->setWindowTitle(caption);
    form->remainingMs = timeoutMs;
    form->SetText(text);
    form->SetErrorStyle(errorStyle);
    RunModal(form);
}

void ShowInfoBox(QWidget* owner, const QString& text, const QString& caption, std::uint32_t timeoutMs) {
    ShowMessageForm(owner, text, caption, timeoutMs, false);
}

void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption) {
    ShowMessageForm(owner, text, caption, 0xFFFFFFFFu, true);
}

}  // namespace shell
