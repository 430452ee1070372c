// brenvoltctl scan: the bus scan (device/bus_scan.h) with its progress bar,
// each controller that answers listed with its serial number and firmware.
#pragma once
#include "tools/brenvoltctl_session.h"

namespace tools {

// Runs the scan on ctx.link; returns the exit status: 0 when at least one
// controller answered, 1 when none did or the link failed, 130 on Ctrl-C
// (what was found until then is printed).
int RunScanCommand(CtlContext& ctx);

}  // namespace tools
