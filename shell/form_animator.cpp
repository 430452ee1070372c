// Fades of windows and pages, and the cross-fade of a skin change.
#include "shell/form_animator.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTabWidget>
#include <QWidget>

namespace shell {

namespace anim {

namespace {

constexpr char kFadeName[] = "skinFade";

QPropertyAnimation* RunningFade(const QWidget* window) {
    return window->findChild<QPropertyAnimation*>(kFadeName, Qt::FindDirectChildrenOnly);
}

// Brings a running fade to its end at once, so what was to follow it (a
// close after a fade-out) still happens.
void FinishFade(QWidget* window) {
    if (QPropertyAnimation* old = RunningFade(window)) {
        old->setObjectName(QString());
        old->setCurrentTime(old->totalDuration());
    }
}

// An opacity effect from `from` to `to` on a child widget, removed when done
// (an effect left in place would make every later paint go through it).
void FadeChild(QWidget* widget, qreal from, qreal to, int ms, std::function<void()> done) {
    auto* effect = new QGraphicsOpacityEffect(widget);  // the widget owns it
    effect->setOpacity(from);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(ms);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QGraphicsOpacityEffect> ours(effect);
    // The effect is the animation's target, so it goes only after the
    // animation has finished with it.
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, ours, done = std::move(done)] {
        QMetaObject::invokeMethod(
            widget,
            [widget, ours, done] {
                if (ours && widget->graphicsEffect() == ours) widget->setGraphicsEffect(nullptr);
                if (done) done();
            },
            Qt::QueuedConnection);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

bool Enabled(SkinAnimation which) {
    const SkinManager* skins = SkinManager::Current();
    return skins && skins->Active() && skins->AnimationOn(which);
}

bool FadeIn(QWidget* window, SkinAnimation which) {
    if (!window || !window->isWindow() || !Enabled(which)) return false;
    FinishFade(window);
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setObjectName(kFadeName);
    animation->setDuration(kFadeInMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    window->setWindowOpacity(0.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return true;
}

bool FadeOut(QWidget* window, SkinAnimation which, std::function<void()> then) {
    if (!window || !window->isWindow() || !window->isVisible() || !Enabled(which)) return false;
    FinishFade(window);
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setObjectName(kFadeName);
    animation->setDuration(kFadeOutMs);
    animation->setStartValue(window->windowOpacity());
    animation->setEndValue(0.0);
    animation->setEasingCurve(QEasingCurve::InCubic);
    QPointer<QWidget> guard(window);
    QObject::connect(animation, &QPropertyAnimation::finished, window, [guard, then = std::move(then)] {
        if (then) then();
        // A dialog may be shown again later; it must not come back invisible.
        if (guard) guard->setWindowOpacity(1.0);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return true;
}

bool Fading(const QWidget* window) { return window && RunningFade(window); }

void AnimatePageChanges(QTabWidget* tabs) {
    if (!tabs) return;
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [tabs](int index) {
        QWidget* page = tabs->widget(index);
        if (!page || !tabs->isVisible() || !Enabled(SkinAnimation::PageChange)) return;
        FadeChild(page, 0.0, 1.0, kPageMs, nullptr);
    });
}

void CrossFadeWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMinimized() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip || window->size().isEmpty())
            continue;
        auto* cover = new QLabel(window);  // the window owns it until it goes
        cover->setObjectName(QStringLiteral("skinChangeCover"));
        cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        cover->setPixmap(window->grab());
        cover->setGeometry(window->rect());
        cover->raise();
        cover->show();
        QPointer<QLabel> guard(cover);
        FadeChild(cover, 1.0, 0.0, kSkinChangeMs, [guard] {
            if (guard) guard->deleteLater();
        });
    }
}

}  // namespace anim

}  // namespace shell
