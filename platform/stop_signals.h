// SIGTERM, SIGINT and SIGHUP as a request to stop, through a self-pipe: the
// handler only writes the signal's number into a pipe whose reading end the
// program watches (a socket notifier in the windows, poll in a service). One
// set of handlers per process.
#pragma once
#include <cstdint>

namespace platform {

// Installs the handlers; the pipe's reading end (non-blocking), or -1 when
// they are installed already, or the pipe or a handler could not be set up
// (then nothing is installed). On Windows the console's requests are caught
// for TakeStopSignal and WaitStopSignal, but there is no descriptor: -1.
int InstallStopSignals();
// The default actions back, so that a second signal ends the process at once
// should the stop hang. The pipe stays open until UninstallStopSignals.
void RestoreStopSignals();
// RestoreStopSignals and the pipe closed.
void UninstallStopSignals();
// Drains the pipe: the number of the last signal in it, 0 when none.
int TakeStopSignal();
// Waits up to `ms` for a stop signal; its number, or 0 when none came.
int WaitStopSignal(std::uint32_t ms);

}  // namespace platform
