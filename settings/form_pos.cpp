// Window bounds in the settings store and the desktop check.
#include "settings/form_pos.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "settings/ini_store.h"

namespace {

MonitorSource g_monitorSource;

std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

DesktopRect RectOf(const MonitorRect& m) {
    return {m.left, m.top, Clamp32(std::int64_t{m.left} + m.width), Clamp32(std::int64_t{m.top} + m.height)};
}

}  // namespace

void SetMonitorSource(MonitorSource source) { g_monitorSource = std::move(source); }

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

void KeepFormOnScreen(IFormBounds* form) {
    if (!form) return;
    const DesktopRect d = GetDesktopRect();
    if (form->Left() >= d.right || form->Left() < d.left) form->SetLeft(0);
    if (form->Top() >= d.bottom || form->Top() < d.top) form->SetTop(0);
}

void SaveFormPos(const IFormBounds* form) {
    if (IniFile) IniFile->SaveForm(form);
}

void LoadFormPos(IFormBounds* form) {
    if (IniFile) IniFile->LoadForm(form);
    KeepFormOnScreen(form);
}
