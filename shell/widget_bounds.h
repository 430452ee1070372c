// A Qt window as the settings code sees it: its component name (objectName)
// and its client-area bounds in desktop coordinates (QWidget::geometry, or
// the normal geometry while maximised). Also the monitor list for the desktop
// check, taken from the screens Qt knows.
//
// The client area is what Qt knows exactly at every moment: the frame is the
// window manager's and is reported late or not at all, so bounds read from
// the frame and written back drift by the title bar at every reopening.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>

#include "settings/form_bounds.h"

namespace shell {

class WidgetBounds final : public QObject, public settings::IFormBounds {
public:
    explicit WidgetBounds(QWidget* window);

    std::string Name() const override;
    int Left() const override;
    int Top() const override;
    int Width() const override;
    int Height() const override;
    void SetLeft(int v) override;
    void SetTop(int v) override;
    void SetWidth(int v) override;
    void SetHeight(int v) override;
    int FrameLeft() const override;
    int FrameTop() const override;
    bool CanMaximize() const override;
    bool Maximized() const override;
    void SetMaximized(bool on) override;

    // All four at once, as the setters put them.
    void SetRect(const QRect& r) { SetNormal(r); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QRect Normal() const;
    void SetNormal(const QRect& r);

    QPointer<QWidget> window_;
    // Bounds set while the window was not on the screen yet, kept for its
    // first moments there: a late configure of its creation size is put
    // right, a few times at most.
    QRect wanted_;
    QElapsedTimer wantedSince_;
    int reapplied_ = 0;
};

// Lets GetDesktopRect see the screens of the running application.
void InstallScreenMonitorSource();

}  // namespace shell
