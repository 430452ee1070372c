// brenvoltctl and the event journal: the `journal` command prints it, and
// `--journal` gives the monitor commands a recorder in it.
#pragma once
#include <memory>
#include <string>

#include "journal/journal_recorder.h"
#include "tools/brenvoltctl_session.h"

namespace tools {

// The folder of the journal: --data-dir, else the monitor's data folder
// (not created here).
std::string JournalFolder(const CtlOptions& options);

// Prints the journal, oldest first; returns the exit status.
int RunJournalCommand(CtlContext& ctx);

// A recorder in the journal for a monitor command run with --journal, its
// notices printed on standard error; nullptr without --journal, or when no
// journal can be had (said on standard error: the command runs anyway).
std::unique_ptr<journal::JournalRecorder> OpenCtlRecorder(CtlContext& ctx);

}  // namespace tools
