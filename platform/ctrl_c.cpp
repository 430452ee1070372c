#include "platform/ctrl_c.h"

#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/interrupts.h"
#include "platform/serial_lock.h"
#include "platform/tick.h"

namespace platform {

namespace {

std::atomic<bool> interrupted{false};
// Set by whoever ends the process first: the main thread or the backstop.
std::atomic<bool> ending{false};

[[noreturn]] void Exit(int status) {
    std::cout.flush();
    std::cerr.flush();
    // The port is left to the system to close; its lock file is ours to remove.
    ReleaseSerialLocks();
    ExitNow(status);
}

}  // namespace

bool CatchCtrlC(const char* program) {
    int error = 0;
    return CatchInterrupts(
        [said = std::string(program) + ": interrupted\n"] {
            interrupted.store(true);
            const std::uint32_t start = TickCount();
            while (TicksSince(start) < kBackstopMs) SleepMs(5);
            if (ending.exchange(true)) return;
            WriteStandardError(said);
            ReleaseSerialLocks();
            ExitNow(kExitInterrupted);
        },
        false, error);
}

const std::atomic<bool>& CtrlCFlag() { return interrupted; }

bool ClaimEnd() { return !ending.exchange(true); }

void EndNow(int status) {
    if (!ClaimEnd()) WaitForever();  // the backstop is ending the process
    Exit(status);
}

}  // namespace platform
