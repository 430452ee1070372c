// The dialogs' common behaviour: bounds, key preview, fade-out.
#include "shell/skinned_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "settings/form_pos.h"
#include "shell/form_animator.h"

namespace shell {

// The families are tried in order, and the first one present on the system is used.
QFont FormFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Noto Sans"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void KeepFormFonts(QWidget* root) {
    if (!root) return;
    // Parents come before their children in this list, so a font travels down
    // the whole tree.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Windows, controls with a font of their own, and controls without a parent are left
        // alone.
        if (!w->isWindow() && !w->testAttribute(Qt::WA_SetFont) && w->parentWidget())
            w->setFont(w->parentWidget()->font());
    }
}

void StackBodyAndBottom(QWidget* form, QWidget* body, QWidget* bottom) {
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(body, 1);
    layout->addWidget(bottom);
}

QFrame* CentredButtonPanel(QWidget* parent, const QString& name, int height, QPushButton* button) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFixedHeight(height);
    auto* layout = new QHBoxLayout(panel);
    layout->addStretch(1);
    layout->addWidget(button);
    layout->addStretch(1);
    return panel;
}

SkinnedWindow::SkinnedWindow(QWidget* owner, const QString& name, bool ownTaskbarButton)
    : QDialog(owner), bounds_(new WidgetBounds(this)) {
    setObjectName(name);
    // With CustomizeWindowHint only the listed title-bar parts show: title, system menu and close,
    // with no minimise or maximise buttons.
    const Qt::WindowFlags kind = ownTaskbarButton || !owner ? Qt::Window : Qt::Dialog;
    setWindowFlags(kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

bool SkinnedWindow::HasOwnTaskbarButton() const { return !parentWidget() || windowType() == Qt::Window; }

void SkinnedWindow::FormShow() {
    if (storesBounds_) settings::LoadFormPos(bounds_);
}

void SkinnedWindow::PlaceAt(const QRect& r) {
    // An invalid rectangle, or the geometry the window already has, changes nothing.
    if (r.isValid() && r != geometry()) bounds_->SetRect(r);
}

void SkinnedWindow::FormClose() {
    if (storesBounds_) settings::SaveFormPos(bounds_);
}

void SkinnedWindow::showEvent(QShowEvent* e) {
    // Done once, at the first show, after the form has built its controls.
    if (!fontsKept_) {
        fontsKept_ = true;
        KeepFormFonts(this);
    }
    QDialog::showEvent(e);
    // A window coming back from the taskbar is not shown anew.
    if (!e->spontaneous()) FormShow();
}

void SkinnedWindow::done(int r) {
    // done() arriving again during the fade is ignored, so the bounds are stored once.
    if (closing_) return;  // a fade-out is already on its way to the close
    if (isVisible()) FormClose();
    closing_ = true;
    const SkinAnimation effect = isModal() ? SkinAnimation::DialogHide : SkinAnimation::FormHide;
    if (anim::FadeOut(this, effect, [this, r] {
            // Cleared before closing, so the window can be shown and closed again later.
            closing_ = false;
            QDialog::done(r);
        }))
        return;
    // FadeOut returned false, so no fade runs and the dialog closes at once.
    closing_ = false;
    QDialog::done(r);
}

void SkinnedWindow::SetKeyPreview(bool on) {
    keyPreview_ = on;
    if (!on) return;
    // Only the children existing at this call get the filter, so it is called after the controls
    // are built.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

bool SkinnedWindow::FormKeyDown(QKeyEvent*) { return false; }

void SkinnedWindow::keyPressEvent(QKeyEvent* e) {
    if (keyPreview_ && FormKeyDown(e)) return;
    QDialog::keyPressEvent(e);
}

bool SkinnedWindow::eventFilter(QObject* watched, QEvent* e) {
    // The window itself is left to keyPressEvent, so a key reaches FormKeyDown only once. True
    // swallows the key before the focused control sees it.
    if (keyPreview_ && e->type() == QEvent::KeyPress && watched != this && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        if (FormKeyDown(static_cast<QKeyEvent*>(e))) return true;
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace shell
