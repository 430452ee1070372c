// Ctrl-C and the other requests to end a command-line program, and ending
// the process at once.
#pragma once
#include <functional>

namespace platform {

// Ctrl-C and the request to terminate (SIGINT, SIGTERM, and SIGHUP when
// `hangUp`; on Windows the console's Ctrl-C, Ctrl-Break and close) no
// longer end the process: `onInterrupt` runs for each one, on a thread of
// its own (never inside a signal handler, so it may lock and allocate).
// Call it before starting other threads. False, with `error`, when the
// requests could not be caught.
bool CatchInterrupts(std::function<void()> onInterrupt, bool hangUp, int& error);

// Ctrl-C and the request to terminate end the process at once with `status`.
void ExitOnInterrupt(int status);

// A write to a closed pipe fails with an error instead of ending the process.
void IgnoreBrokenPipe();

// Ends the process at once with `status`: no destructors, no buffers flushed.
[[noreturn]] void ExitNow(int status);

// Blocks the calling thread for good (while another thread ends the process).
[[noreturn]] void WaitForever();

}  // namespace platform
