// brenvoltctl: what the monitor and the updater windows do, without a
// window, for service scripts and production lines (see brenvoltctl --help).
#pragma once
#include <string>
#include <vector>

#include "tools/brenvoltctl_session.h"

namespace tools {

// Runs the program on its arguments (the program name left out) and returns
// its exit status (CtlExit). The connection comes from the monitor's saved
// settings, which are read and never written, with the options applied.
int RunBrenvoltCtl(const std::vector<std::string>& args, CtlConsole& console);

// The monitor's saved link settings ("Port", "Slave", "LocalNetInterface")
// from its settings file in DataDir; the defaults when there is no file,
// which is then not created.
CtlLink SavedLink();

// `saved` with the command line's options applied: COM or TCP, slave,
// time-out and the traffic log (never the monitor's own log). False, with
// `error` set, when no link is left to use.
bool ApplyOptions(const CtlOptions& options, CtlLink& link, std::string& error);

}  // namespace tools
