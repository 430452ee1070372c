// A Qt window as the settings code sees it: its component name (objectName)
// and its outer bounds, frame included. Also the monitor list for the
// desktop check, taken from the screens Qt knows.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>

#include "settings/form_bounds.h"

class WidgetBounds final : public QObject, public IFormBounds {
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

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QSize FrameExtra() const;
    void ResizeOuter(int width, int height);

    QPointer<QWidget> window_;
    // An outer size asked for before the window manager told us the frame:
    // applied again once the frame is known, so a window does not grow by
    // its frame at every start.
    QSize pendingOuter_;
};

// Lets GetDesktopRect see the screens of the running application.
void InstallScreenMonitorSource();
