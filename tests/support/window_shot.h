// A window's picture as the user sees it: on an X server with a window
// manager, the screen's pixels inside the window's frame, title bar and all;
// elsewhere (Qt's offscreen platform) the window's own painting.
#pragma once
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace testsupport {

inline QImage WindowShot(QWidget* w) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !w->isWindow()) return w->grab().toImage();
    (void)QTest::qWaitForWindowExposed(w, 3000);
    // A menu or a tooltip has no frame; any other window waits until Qt has
    // heard of the frame the window manager put round it.
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Popup && type != Qt::ToolTip) {
        w->raise();
        w->activateWindow();
        // The window manager gives the focus once it has framed and mapped
        // the window; the frame's extents are told before it is drawn.
        (void)QTest::qWaitForWindowActive(w, 3000);
        // Before the frame is known Qt may tell one of 1 x 1 pixel; then the
        // frame settles as the window manager places the window.
        QRect last;
        int steady = 0;
        (void)QTest::qWaitFor(
            [&] {
                const QRect frame = w->frameGeometry();
                const bool framed = frame.contains(w->geometry()) && frame.size() != w->size();
                steady = framed && frame == last ? steady + 1 : 0;
                last = frame;
                return steady >= 3;
            },
            2000);
    }
    QTest::qWait(200);  // painted, with the window manager's frame drawn
    const QRect frame = w->frameGeometry().contains(w->geometry()) ? w->frameGeometry() : w->geometry();
    QScreen* screen = w->screen();
    if (!screen) return w->grab().toImage();
    // The screen's pixels where the frame is: the window is on top of them.
    const QImage shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    return shot.isNull() ? w->grab().toImage() : shot;
}

}  // namespace testsupport
