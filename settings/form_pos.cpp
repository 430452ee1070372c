// Window bounds in the settings store and the desktop check.
#include "settings/form_pos.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "settings/ini_store.h"

namespace settings {

namespace {

// Empty until SetMonitorSource runs; GetDesktopRect then reports no monitor.
MonitorSource g_monitorSource;

constexpr const char* kMaximized = "Maximized";

// Saturates instead of wrapping, so a monitor at left 2147483000 with width 1000 ends at
// INT32_MAX, not at a negative right edge.
std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

DesktopRect RectOf(const MonitorRect& m) {
    return {m.left, m.top, Clamp32(std::int64_t{m.left} + m.width), Clamp32(std::int64_t{m.top} + m.height)};
}

}  // namespace

void SetMonitorSource(MonitorSource source) { g_monitorSource = std::move(source); }

// The result is the bounding box of all monitors, so gaps between monitors of different sizes
// count as desktop.
DesktopRect GetDesktopRect() {
    if (!g_monitorSource) return {};
    const std::vector<MonitorRect> monitors = g_monitorSource();
    if (monitors.empty()) return {};
    DesktopRect d = RectOf(monitors.front());
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        const DesktopRect m = RectOf(monitors[i]);
        d.left = std::min(d.left, m.left);
        d.top = std::min(d.top, m.top);
        d.right = std::max(d.right, m.right);
        d.bottom = std::max(d.bottom, m.bottom);
    }
    return d;
}

// For example, with Left 2000, FrameLeft 8 and a desktop from 0 to 1920, the frame corner 1992 is
// at or past the right edge, so Left becomes 8 and the frame lands at 0. With no monitor, every
// corner fails the test and the form moves to its frame offsets.
void KeepFormOnScreen(IFormBounds* form) {
    if (!form) return;
    const DesktopRect d = GetDesktopRect();
    const std::int64_t left = std::int64_t{form->Left()} - form->FrameLeft();
    const std::int64_t top = std::int64_t{form->Top()} - form->FrameTop();
    if (left >= d.right || left < d.left) form->SetLeft(form->FrameLeft());
    if (top >= d.bottom || top < d.top) form->SetTop(form->FrameTop());
}

// Bounds go through SaveForm into the section named after the form, and Maximized is written
// beside them.
void SaveFormPos(const IFormBounds* form) {
    if (!IniFile || !form) return;
    IniFile->SaveForm(form);
    if (form->CanMaximize()) IniFile->WriteBool(form->Name(), kMaximized, form->Maximized());
}

void LoadFormPos(IFormBounds* form) {
    if (!form) return;
    if (IniFile) IniFile->LoadForm(form);
    KeepFormOnScreen(form);
    // The normal bounds first, so the window comes back to them when the
    // user restores it.
    if (IniFile && form->CanMaximize()) form->SetMaximized(IniFile->ReadBool(form->Name(), kMaximized, false));
}

}  // namespace settings
