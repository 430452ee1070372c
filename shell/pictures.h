// The small pictures of the dialogs, drawn rather than loaded so they look
// the same on every system and at every scale: a tick, a cross, a pen for
// the input dialog, and the two programs' logos for the About box.
#pragma once
#include <QIcon>
#include <QPixmap>

#include "settings/program_settings.h"

namespace shell {

// 32 x 32 at normal scale, sharp at twice that.
QIcon TickIcon();   // "Accept 32"
QIcon CrossIcon();  // "close_32"
QIcon PenIcon();

// 220 x 47 (Brenvolt) or 107 x 113 (Dunmeral) at normal scale.
QPixmap LogoPicture(settings::Program program, qreal scale = 1.0);

// The main windows' state image list, 32 x 32: 0 a red, 1 a yellow and 2 a
// green ball; any other index gives no picture (a null icon).
inline constexpr int kRedBall = 0;
inline constexpr int kYellowBall = 1;
inline constexpr int kGreenBall = 2;
// Nothing to tell yet: no link chosen, or the port being opened.
inline constexpr int kGreyBall = 3;
QIcon StateBallIcon(int index);

// The program's window icon, in the look of its desktop icon.
QIcon ProgramIcon(settings::Program program);

}  // namespace shell
