// brenvolt-sim: the stand-in controller as a program. See --help.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/error_text.h"
#include "platform/interrupts.h"
#include "sim/command_line.h"
#include "sim/control_console.h"
#include "sim/simulator.h"

namespace {

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Serves the control commands on standard input until a stop request
// (`stop` woken), `quit` or the end of the input.
void RunControl(sim::Simulator& simulator, platform::WakePipe& stop) {
    sim::ControlConsole console(simulator);
    std::string pending;
    for (;;) {
        int error = 0;
        const platform::InputWait wait = platform::WaitForInput(platform::kStandardInput, &stop, -1, error);
        if (wait == platform::InputWait::Woken) return;
        if (wait == platform::InputWait::Failed) {
            std::fprintf(stderr, "brenvolt-sim: standard input: %s\n", platform::SystemErrorText(error).c_str());
            return;
        }
        if (wait != platform::InputWait::Ready) continue;
        char chunk[1024];
        const long n = platform::ReadInput(platform::kStandardInput, chunk, sizeof chunk, error);
        if (n < 0 && (error == EINTR || error == EAGAIN)) continue;
        const bool end = n <= 0;
        if (n > 0) pending.append(chunk, static_cast<std::size_t>(n));
        if (end && !pending.empty() && pending.back() != '\n') pending += '\n';
        std::size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            bool quit = false;
            Print(console.Execute(std::string_view(pending).substr(0, eol), quit));
            pending.erase(0, eol + 1);
            if (quit) return;
        }
        if (end) return;
    }
}

void WaitForStop(platform::WakePipe& stop) {
    for (;;) {
        int error = 0;
        const platform::InputWait wait = platform::WaitForInput(-1, &stop, -1, error);
        if (wait == platform::InputWait::Woken || wait == platform::InputWait::Failed) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    sim::CommandLine commandLine;
    std::string parseError;
    if (!commandLine.Parse(std::vector<std::string>(argv + 1, argv + argc), parseError)) {
        std::fprintf(stderr, "brenvolt-sim: %s\nTry brenvolt-sim --help.\n", parseError.c_str());
        return 2;
    }
    if (commandLine.help) {
        Print(sim::UsageText());
        return 0;
    }

    // SIGTERM, SIGINT and SIGHUP end the program in its own time, so it
    // cleans up (state file, link).
    // The thread that takes the signals lives until the process ends, so the
    // pipe it wakes must too: never destroyed, or a late signal would write
    // into a closed (or already reused) descriptor.
    static platform::WakePipe* const stopPipe = new platform::WakePipe;
    platform::WakePipe& stop = *stopPipe;
    int error = 0;
    if (!stop.Open(error) || !platform::CatchInterrupts([&stop] { stop.Wake(); }, true, error)) {
        std::fprintf(stderr, "brenvolt-sim: cannot catch signals: %s\n", platform::SystemErrorText(error).c_str());
        return 1;
    }
    // A closed standard output must fail a write, not end the program.
    platform::IgnoreBrokenPipe();

    sim::Simulator simulator(commandLine.config);
    if (!simulator.Start()) {
        std::fprintf(stderr, "brenvolt-sim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    Print("listening " + simulator.Description() + "\n");

    if (commandLine.stdinControl)
        RunControl(simulator, stop);
    else
        WaitForStop(stop);

    simulator.Stop();
    return 0;
}
