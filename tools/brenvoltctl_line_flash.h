// brenvoltctl flash FILE --addresses N,N,... | --all: the firmware update of
// several controllers of one line, run by the updater's line sequence on a
// worker thread that holds the link, with a summary table at the end.
#pragma once
#include <string>

#include "tools/brenvoltctl_session.h"
#include "updater/line_update.h"

namespace tools {

// Runs the update; returns the exit status: 0 only when every controller
// runs the package's version at the end, 1 otherwise (the table says why),
// 130 when the user interrupted it.
int RunLineFlash(CtlContext& ctx);

// The summary as people read it: a header and one aligned row per
// controller (address, serial, before, after, result, what happened).
std::string LineReportTable(const updater::LineUpdateReport& report);

}  // namespace tools
