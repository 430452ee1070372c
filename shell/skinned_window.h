// The base of the programs' dialogs and small windows: the component name as
// objectName, bounds kept in the settings section of that name (restored on
// show, stored on close), key preview, and a fade-out on close when the skin
// manager asks for one (the fade-in on show is the skin manager's).
#pragma once
#include <QDialog>
#include <QFont>
#include <QPointer>

#include <memory>

#include "shell/widget_bounds.h"

class QFrame;
class QKeyEvent;
class QPushButton;

namespace shell {


// "Tahoma" at a pixel size, with look-alikes for systems without it.
QFont FormFont(int pixelSize, bool bold = false);

// Gives every control below `root` its parent's font as its own, unless it
// has one set already. While the application has a style sheet, Qt does not
// pass a font set on a window down to its controls; a form calls this before
// it is first shown so its controls keep the form's font under every skin.
void KeepFormFonts(QWidget* root);

// The forms' common frame: `body` above a panel along the bottom edge, edge
// to edge.
void StackBodyAndBottom(QWidget* form, QWidget* body, QWidget* bottom);
// A panel `height` pixels high named `name`, holding `button` in its middle.
QFrame* CentredButtonPanel(QWidget* parent, const QString& name, int height, QPushButton* button);

class SkinnedWindow : public QDialog {
    Q_OBJECT
public:
    // `ownTaskbarButton`: the window stands on the taskbar by itself (a
    // normal window); otherwise it is a dialog that belongs to its owner.
    // A window without owner always gets its own button.
    SkinnedWindow(QWidget* owner, const QString& name, bool ownTaskbarButton);

    bool HasOwnTaskbarButton() const;
    settings::IFormBounds& Bounds() { return *bounds_; }

    // Closes with result `r`: stores the bounds (FormClose), fades out when
    // the skin manager says so, then hides.
    void done(int r) override;

protected:
    // Show: bounds from the settings (LoadFormPos). Close: bounds into them
    // (SaveFormPos). A form without stored bounds turns both off.
    virtual void FormShow();
    virtual void FormClose();
    void SetStoresBounds(bool on) { storesBounds_ = on; }
    // Puts the window's client area at `r`, as its stored bounds are put.
    void PlaceAt(const QRect& r);

    // With key preview on, FormKeyDown sees every key pressed in the window
    // before the control with the focus does; true means handled.
    void SetKeyPreview(bool on);
    virtual bool FormKeyDown(QKeyEvent* key);

    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    WidgetBounds* bounds_;  // owned by this window (a child object)
    bool storesBounds_ = true;
    bool keyPreview_ = false;
    bool fontsKept_ = false;
    bool closing_ = false;
};

// Runs a dialog modally and returns its result. When its owner goes while it
// runs (and takes the dialog with it), the pointer lets go instead of
// deleting it a second time.
template <class Form>
int RunModal(std::unique_ptr<Form>& form) {
    QPointer<QDialog> alive(form.get());
    const int result = form->exec();
    if (!alive) (void)form.release();
    return result;
}

}  // namespace shell
