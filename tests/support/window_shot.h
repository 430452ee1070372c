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
    // The frame is the window manager's: wait until Qt has heard of it.
    (void)QTest::qWaitFor([w] { return w->frameGeometry() != w->geometry(); }, 2000);
    QTest::qWait(150);  // painted, with the window manager's frame drawn
    const QRect frame = w->frameGeometry();
    QScreen* screen = w->screen();
    if (!screen) return w->grab().toImage();
    const QImage shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    return shot.isNull() ? w->grab().toImage() : shot;
}

}  // namespace testsupport
