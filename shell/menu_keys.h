// Alt and a menu's underlined letter, whichever keyboard layout is on. The
// menus are Russian, so their letters are Cyrillic: with a Latin layout on,
// the same keys give Latin letters, which Qt matches with nothing. The keys
// are taken by where they lie (the Russian layout over the US one): Alt and
// the key under "Ф" open "Файл" in both layouts, and so do the letters of an
// open menu's items.
#pragma once
#include <QChar>

class QMainWindow;

namespace shell {


// Follows the keys of `window`'s menu bar and its menus from now on.
void FollowMenuKeysInEveryLayout(QMainWindow* window);

// The Cyrillic letter (upper case) of the Russian layout on the key that
// gives `latin` in the US layout; a null QChar for a key without one.
QChar CyrillicOnKey(QChar latin);

}  // namespace shell
