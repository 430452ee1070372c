// The short animations of the skins: windows fade in and out, a page fades
// in when its tab is chosen, and a new skin cross-fades over the old look.
// Each asks the current skin manager whether its switch is on; without a
// manager nothing is animated.
#pragma once
#include <functional>

#include "shell/skin_manager.h"

class QTabWidget;
class QWidget;

namespace shell {


namespace anim {

inline constexpr int kFadeInMs = 140;
inline constexpr int kFadeOutMs = 110;
inline constexpr int kPageMs = 130;
inline constexpr int kSkinChangeMs = 220;

// True when the current manager has `which` switched on (and is active).
bool Enabled(SkinAnimation which);

// Fades a window in from transparent. False when the switch is off or the
// widget is not a window; the window is then left as it is.
bool FadeIn(QWidget* window, SkinAnimation which);

// Fades a visible window out, then calls `then` (which hides or closes it).
// False, without calling `then`, when the switch is off or the window is not
// visible: the caller then closes it at once.
bool FadeOut(QWidget* window, SkinAnimation which, std::function<void()> then);

// True while a fade of `window` runs.
bool Fading(const QWidget* window);

// From now on the page `tabs` changes to fades in (when the switch is on at
// the time of the change).
void AnimatePageChanges(QTabWidget* tabs);

// Lays a picture of every visible window over it and fades the pictures out,
// so the skin applied next seems to blend in. The skin manager calls it when
// its own switch is on.
void CrossFadeWindows();

}  // namespace anim

}  // namespace shell
