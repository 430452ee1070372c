// Client-area window bounds for the settings code, and the screens as monitors.
#include "shell/widget_bounds.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "settings/form_pos.h"

namespace shell {

namespace {

// The last frame a window manager reported for any of our windows: a window
// not yet mapped has none of its own, and its frame will be like the others.
QMargins g_lastFrame;

QMargins FrameOf(const QWidget* w) {
    const QRect frame = w->frameGeometry();
    const QRect client = w->geometry();
    const QMargins m(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                     frame.bottom() - client.bottom());
    if (!m.isNull()) g_lastFrame = m;
    // Qt's offscreen platform draws no frame at all.
    if (!m.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen")) return m;
    if (!g_lastFrame.isNull()) return g_lastFrame;
    // Nothing reported yet: a title bar as high as the style draws one.
    const int title = QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight) : 0;
    return {0, title, 0, 0};
}

}  // namespace

WidgetBounds::WidgetBounds(QWidget* window) : QObject(window), window_(window) {
    if (window) window->installEventFilter(this);
}

bool WidgetBounds::eventFilter(QObject* watched, QEvent* e) {
    if (watched == window_ && wanted_.isValid() && (e->type() == QEvent::Resize || e->type() == QEvent::Move)) {
        constexpr qint64 kFirstMomentsMs = 1500;
        if (wantedSince_.elapsed() > kFirstMomentsMs || reapplied_ >= 3 || window_->isMaximized() ||
            window_->isFullScreen()) {
            wanted_ = QRect();
        } else if (window_->geometry() != wanted_) {
            ++reapplied_;
            const QRect r = wanted_;
            QMetaObject::invokeMethod(
                this, [this, r] { if (window_ && wanted_ == r && window_->geometry() != r) window_->setGeometry(r); },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, e);
}

std::string WidgetBounds::Name() const { return window_ ? window_->objectName().toStdString() : std::string(); }

QRect WidgetBounds::Normal() const {
    if (!window_) return {};
    if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) {
        const QRect normal = window_->normalGeometry();
        if (normal.isValid()) return normal;
    }
    return window_->geometry();
}

void WidgetBounds::SetNormal(const QRect& r) {
    if (!window_) return;
    // setGeometry places the client area: the window manager puts its frame
    // around it, so the window stays where it was whatever the frame is.
    // Sizes from a hand-edited file may be anything; the window keeps within
    // its own minimum and maximum.
    const QSize size = r.size().expandedTo(window_->minimumSize()).boundedTo(window_->maximumSize()).expandedTo({1, 1});
    const QRect bounds(r.topLeft(), size);
    if (!window_->testAttribute(Qt::WA_Mapped) || wanted_.isValid()) {
        wanted_ = bounds;
        wantedSince_.start();
        reapplied_ = 0;
    }
    window_->setGeometry(bounds);
}

int WidgetBounds::Left() const { return Normal().x(); }
int WidgetBounds::Top() const { return Normal().y(); }
int WidgetBounds::Width() const { return Normal().width(); }
int WidgetBounds::Height() const { return Normal().height(); }

void WidgetBounds::SetLeft(int v) { SetNormal(Normal().translated(v - Normal().x(), 0)); }
void WidgetBounds::SetTop(int v) { SetNormal(Normal().translated(0, v - Normal().y())); }

void WidgetBounds::SetWidth(int v) {
    QRect r = Normal();
    r.setWidth(v);
    SetNormal(r);
}

void WidgetBounds::SetHeight(int v) {
    QRect r = Normal();
    r.setHeight(v);
    SetNormal(r);
}

int WidgetBounds::FrameLeft() const { return window_ ? FrameOf(window_).left() : 0; }
int WidgetBounds::FrameTop() const { return window_ ? FrameOf(window_).top() : 0; }

bool WidgetBounds::CanMaximize() const {
    return window_ && (window_->windowFlags() & Qt::WindowMaximizeButtonHint) && window_->windowType() == Qt::Window &&
           window_->parentWidget() == nullptr;
}

bool WidgetBounds::Maximized() const { return window_ && window_->isMaximized(); }

void WidgetBounds::SetMaximized(bool on) {
    if (!window_ || on == window_->isMaximized()) return;
    window_->setWindowState(on ? window_->windowState() | Qt::WindowMaximized
                               : window_->windowState() & ~Qt::WindowMaximized);
}

void InstallScreenMonitorSource() {
    settings::SetMonitorSource([] {
        std::vector<settings::MonitorRect> monitors;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect g = screen->geometry();
            monitors.push_back({g.x(), g.y(), g.width(), g.height()});
        }
        return monitors;
    });
}

}  // namespace shell
