// The text input dialog and InputText.
#include "shell/input_text_dialog.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "settings/program_settings.h"
#include "shell/pictures.h"

namespace shell {

// The base window is given the input dialog's name from the settings' form names; the dialog opens
// at 447×221 and can shrink to no less than 320×200.
InputTextDialog::InputTextDialog(QWidget* owner) : SkinnedWindow(owner, QString::fromUtf8(settings::form_names::kInpText), !owner) {
    setFont(FormFont(16));
    setWindowIcon(PenIcon());
    resize(447, 221);
    setMinimumSize(320, 200);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("sPanel1"));
    prompt_ = new QLabel(panel);
    prompt_->setObjectName(QStringLiteral("Label1"));
    prompt_->setWordWrap(true);
    // Plain text, so a prompt holding something like "<b>" is shown as written, not as markup.
    prompt_->setTextFormat(Qt::PlainText);
    edit_ = new QLineEdit(panel);
    edit_->setObjectName(QStringLiteral("Edit1"));
    edit_->setFont(FormFont(19));
    edit_->setMinimumWidth(260);
    prompt_->setBuddy(edit_);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(13, 14, 13, 8);
    panelLayout->setSpacing(8);
    panelLayout->addWidget(prompt_);
    panelLayout->addWidget(edit_);
    panelLayout->addStretch(1);

    auto* button = new QPushButton(TickIcon(), QStringLiteral("    ОК"));
    button->setObjectName(QStringLiteral("sBitBtn"));
    button->setIconSize(QSize(32, 32));
    button->setFixedSize(217, 48);
    // As the default button it is clicked by Enter pressed in the line edit, so Enter accepts the
    // dialog just as a click on "ОК" does.
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, &InputTextDialog::sBitBtnClick);
    StackBodyAndBottom(this, panel, CentredButtonPanel(this, QStringLiteral("sPanel2"), 77, button));
    SetKeyPreview(true);
}

void InputTextDialog::SetPrompt(const QString& prompt) { prompt_->setText(prompt); }
void InputTextDialog::SetText(const QString& text) {
    edit_->setText(text);
    edit_->selectAll();  // typing replaces the preset, as the user expects
}
QString InputTextDialog::Text() const { return edit_->text(); }

void InputTextDialog::SetPasswordChar(QChar c) {
    // A null QChar, which is InputText's default, puts back normal echo and clears the style
    // sheet, so a dialog that was masked before can show plain text again.
    if (c.isNull()) {
        edit_->setEchoMode(QLineEdit::Normal);
        edit_->setStyleSheet(QString());
        return;
    }
    edit_->setEchoMode(QLineEdit::Password);
    // The style sheet property takes the character's code as a number: '*' gives
    // "lineedit-password-character: 42;".
    edit_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(c.unicode()));
}

void InputTextDialog::sBitBtnClick() { done(Accepted); }

// Only Esc is taken here: it closes the dialog as Rejected and gives true. Any other key gives
// false.
bool InputTextDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() != Qt::Key_Escape) return false;
    done(Rejected);
    return true;
}

bool InputText(QWidget* owner, const QString& caption, const QString& prompt, QString& text, QChar passwordChar) {
    auto form = std::make_unique<InputTextDialog>(owner);
    form->setWindowTitle(caption);
    form->SetPrompt(prompt);
    form->SetText(text);
    form->SetPasswordChar(passwordChar);
    // The typed text is read only when the dialog was accepted and `form` still holds it after
    // RunModal. In every other case `text` keeps its preset and the answer is false.
    if (RunModal(form) != QDialog::Accepted || !form) return false;
    text = form->Text();
    return true;
}

}  // namespace shell
