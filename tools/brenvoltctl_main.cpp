// brenvoltctl: the monitor and the updater from the command line (see
// brenvoltctl --help).
#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/serial_lock.h"
#include "platform/tick.h"
#include "tools/brenvoltctl.h"

namespace {

std::atomic<bool> interrupted{false};
// Set by whoever ends the process first: the main thread or the backstop.
std::atomic<bool> ending{false};

// The main loop ends every wait of its own within 100 ms of Ctrl-C. A wait
// it does not watch (a file that is slow to read) is ended here once this
// much longer has passed.
constexpr std::uint32_t kBackstopMs = 150;

[[noreturn]] void EndNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    // The port is left to the system to close; its lock file is ours to remove.
    platform::ReleaseSerialLocks();
    platform::ExitNow(status);
}

// Ctrl-C and SIGTERM are taken by one thread of their own: the flag tells
// the main loop, which ends the command in order.
void CatchInterrupts() {
    int error = 0;
    platform::CatchInterrupts(
        [] {
            interrupted.store(true);
            const std::uint32_t start = platform::TickCount();
            while (platform::TicksSince(start) < kBackstopMs) platform::SleepMs(5);
            if (ending.exchange(true)) return;
            platform::WriteStandardError("brenvoltctl: interrupted\n");
            platform::ReleaseSerialLocks();
            platform::ExitNow(130);
        },
        false, error);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe shows up as a failed write, not as a silent death.
    platform::IgnoreBrokenPipe();
    CatchInterrupts();
    tools::CtlConsole console{std::cout, std::cerr};
    console.inFd = platform::kStandardInput;
    console.interactive = platform::IsTerminal(platform::kStandardInput) && platform::IsTerminal(platform::kStandardError);
    console.progressInPlace = platform::IsTerminal(platform::kStandardError);
    console.interrupted = &interrupted;
    console.abandon = [](int status) {
        if (ending.exchange(true)) {
            platform::WaitForever();  // the backstop is ending the process
        }
        EndNow(status);
    };
    const int status = tools::RunBrenvoltCtl(std::vector<std::string>(argv + 1, argv + argc), console);
    if (ending.exchange(true)) {
        platform::WaitForever();
    }
    return status;
}
