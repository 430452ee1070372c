// brenvoltctl scan: every address of a range asked once for its state, and
// each controller that answers listed with its serial number and firmware.
#pragma once
#include <cstdint>

#include "tools/brenvoltctl_session.h"

namespace tools {

// A silent address costs this long unless --timeout says otherwise: a
// whole line of 247 addresses is asked in about 13 s.
inline constexpr std::uint32_t kScanTimeoutMs = 50;

// Runs the scan on ctx.link; returns the exit status: 0 when at least one
// controller answered, 1 when none did or the link failed, 130 on Ctrl-C
// (what was found until then is printed).
int RunScanCommand(CtlContext& ctx);

}  // namespace tools
