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
// notices printed on standard error; nullptr without --journal.
std::unique_ptr<journal::JournalRecorder> OpenCtlRecorder(CtlContext& ctx);

// How long a command that has done its job waits for its events to be stored.
inline constexpr std::uint32_t kJournalFlushMs = 5000;
// A command's exit status once its events are stored: 1, with the reason,
// when they could not be (no journal to be had, or one another program holds:
// those then wait in the journal's side file), after the command did its job.
int FinishRecording(CtlContext& ctx, journal::JournalRecorder* recorder, int status);

}  // namespace tools
