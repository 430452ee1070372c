// Ctrl-C and SIGTERM for a command-line program that works on its main
// thread (brenvoltctl, brenvolt-bridge --scan-line): the same prompt end in
// both, whatever wait the main thread is in.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

// From now on Ctrl-C and SIGTERM set CtrlCFlag, which the program's own
// loop watches to end in order. Should the loop sit in a wait it does not
// watch (a reply time-out, a slow file), the process ends kBackstopMs after
// the request with kExitInterrupted, "<program>: interrupted" on standard
// error and the serial-port lock files removed. Call before starting other threads.
bool CatchCtrlC(const char* program);
const std::atomic<bool>& CtrlCFlag();

// The main loop ends every wait of its own within 100 ms of Ctrl-C.
inline constexpr std::uint32_t kBackstopMs = 150;

// For the main thread's end: false when the backstop has begun ending the
// process already (the caller then waits for it: platform::WaitForever).
bool ClaimEnd();

// Ends the process at once with `status`, standard streams flushed and the
// lock files removed (or waits while the backstop does so).
[[noreturn]] void EndNow(int status);

}  // namespace platform
