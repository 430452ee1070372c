// Outer window bounds for the settings code, and the screens as monitors.
#include "shell/widget_bounds.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "settings/form_pos.h"

WidgetBounds::WidgetBounds(QWidget* window) : QObject(window), window_(window) {
    if (window) window->installEventFilter(this);
}

std::string WidgetBounds::Name() const { return window_ ? window_->objectName().toStdString() : std::string(); }

int WidgetBounds::Left() const { return window_ ? window_->frameGeometry().x() : 0; }
int WidgetBounds::Top() const { return window_ ? window_->frameGeometry().y() : 0; }
int WidgetBounds::Width() const { return window_ ? window_->frameGeometry().width() : 0; }
int WidgetBounds::Height() const { return window_ ? window_->frameGeometry().height() : 0; }

// move() places a window's frame, not its client area, so the left and top
// read back as they were set.
void WidgetBounds::SetLeft(int v) {
    if (window_) window_->move(v, window_->frameGeometry().y());
}

void WidgetBounds::SetTop(int v) {
    if (window_) window_->move(window_->frameGeometry().x(), v);
}

void WidgetBounds::SetWidth(int v) {
    if (window_) ResizeOuter(v, Height());
}

void WidgetBounds::SetHeight(int v) {
    if (window_) ResizeOuter(Width(), v);
}

QSize WidgetBounds::FrameExtra() const {
    return window_->frameGeometry().size() - window_->size();
}

void WidgetBounds::ResizeOuter(int width, int height) {
    const QSize extra = FrameExtra();
    // Sizes from a hand-edited file may be anything; resize() keeps the
    // window within its own minimum and maximum.
    window_->resize(std::max(1, width - extra.width()), std::max(1, height - extra.height()));
    pendingOuter_ = extra.isNull() && window_->isWindow() ? QSize(width, height) : QSize();
}

bool WidgetBounds::eventFilter(QObject* watched, QEvent* e) {
    if (watched == window_ && pendingOuter_.isValid()) {
        switch (e->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowActivate:
                if (!FrameExtra().isNull()) {
                    const QSize outer = pendingOuter_;
                    pendingOuter_ = QSize();
                    ResizeOuter(outer.width(), outer.height());
                    pendingOuter_ = QSize();
                }
                break;
            case QEvent::Hide:
                pendingOuter_ = QSize();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, e);
}

void InstallScreenMonitorSource() {
    SetMonitorSource([] {
        std::vector<MonitorRect> monitors;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect g = screen->geometry();
            monitors.push_back({g.x(), g.y(), g.width(), g.height()});
        }
        return monitors;
    });
}
