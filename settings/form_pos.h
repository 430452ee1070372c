// Saving and restoring window bounds, keeping a restored window on the desktop.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "settings/form_bounds.h"

namespace settings {

// Right and bottom are exclusive.
struct DesktopRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DesktopRect&) const = default;
};

struct MonitorRect {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
};

// Where the monitors come from: the shell installs a source that asks the
// window system; tests install a fixed list. Without one there is no monitor.
using MonitorSource = std::function<std::vector<MonitorRect>()>;
void SetMonitorSource(MonitorSource source);

// The bounding rectangle of all monitors; all zeros without a monitor.
DesktopRect GetDesktopRect();

// Moves a form whose top-left corner lies off the desktop back to 0 on that
// axis. Only the corner is tested, so a form that merely hangs over an edge
// stays where it is. The corner is the frame's: the title bar stays on the
// desktop, and a corrected form has its frame, not its client area, at 0.
void KeepFormOnScreen(IFormBounds* form);

// Form bounds in the section named after the form, through IniFile, and
// "Maximized" beside them for a form that can be maximised. Without an open
// store they do nothing (LoadFormPos still keeps the form on screen).
void SaveFormPos(const IFormBounds* form);
void LoadFormPos(IFormBounds* form);

}  // namespace settings
