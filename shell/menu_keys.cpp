// The menus' letters on a Latin layout: a key event seen before the menu bar
// or the open menu, and passed on as the Cyrillic letter of the same key.
#include "shell/menu_keys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace shell {

namespace {

// The US keys and the Russian (ЙЦУКЕН) letters they carry.
constexpr char kLatin[] = "QWERTYUIOP[]ASDFGHJKL;'ZXCVBNM,.`";
const char16_t kCyrillic[] = u"ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ";

// The action among `actions` whose underlined letter is `letter`.
QAction* WithMnemonic(const QList<QAction*>& actions, QChar letter) {
    for (QAction* a : actions) {
        if (!a->isVisible() || !a->isEnabled() || a->isSeparator()) continue;
        const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
        if (!mnemonic.isEmpty() && QChar(static_cast<char16_t>(mnemonic[0].key())).toUpper() == letter) return a;
    }
    return nullptr;
}

QChar Letter(const QKeyEvent* key) {
    if (key->key() < 0x20 || key->key() > 0x7E) return {};
    return CyrillicOnKey(QChar(static_cast<char16_t>(key->key())));
}

class MenuKeys final : public QObject {
public:
    explicit MenuKeys(QMainWindow* window) : QObject(window), window_(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !window_ || !watched->isWidgetType()) return false;
        auto* key = static_cast<QKeyEvent*>(e);
        const QChar letter = Letter(key);
        if (letter.isNull()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // An open menu of this window: its item's letter, as the Russian
        // layout would have given it.
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && key->modifiers() == Qt::NoModifier &&
                                                       OfWindow(menu) && WithMnemonic(menu->actions(), letter)) {
            QKeyEvent cyrillic(QEvent::KeyPress, letter.unicode(), Qt::NoModifier, QString(letter.toLower()));
            QCoreApplication::sendEvent(menu, &cyrillic);
            return true;
        }
        // Alt and a letter in the window: the menu bar's menu.
        if (key->modifiers() == Qt::AltModifier && widget->window() == window_) {
            QMenuBar* bar = window_->menuBar();
            if (QAction* menu = WithMnemonic(bar->actions(), letter)) {
                bar->setActiveAction(menu);
                return true;
            }
        }
        return false;
    }

private:
    bool OfWindow(QMenu* menu) const {
        for (QAction* a : window_->menuBar()->actions())
            if (a->menu() == menu) return true;
        return false;
    }

    QPointer<QMainWindow> window_;
};

}  // namespace

QChar CyrillicOnKey(QChar latin) {
    const QChar upper = latin.toUpper();
    for (std::size_t i = 0; kLatin[i] != '\0'; ++i)
        if (upper == QLatin1Char(kLatin[i])) return QChar(kCyrillic[i]);
    return {};
}

void FollowMenuKeysInEveryLayout(QMainWindow* window) { new MenuKeys(window); }

}  // namespace shell
