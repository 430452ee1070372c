// brenvoltctl: the monitor and the updater from the command line (see
// brenvoltctl --help).
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/ctrl_c.h"
#include "platform/interrupts.h"
#include "tools/brenvoltctl.h"
#include "tools/standard_output.h"

int main(int argc, char** argv) {
    // A closed output pipe shows up as a failed write, not as a silent death.
    platform::IgnoreBrokenPipe();
    // Ctrl-C and SIGTERM are taken by one thread of their own: the flag
    // tells the main loop, which ends the command in order.
    platform::CatchCtrlC("brenvoltctl");
    // Its reason kept: a closed pipe is told from a full disk.
    tools::StandardOutputCapture output;
    tools::CtlConsole console{std::cout, std::cerr};
    console.outError = [&output] { return output.Error(); };
    console.inFd = platform::kStandardInput;
    console.interactive = platform::IsTerminal(platform::kStandardInput) && platform::IsTerminal(platform::kStandardError);
    console.progressInPlace = platform::IsTerminal(platform::kStandardError);
    console.interrupted = &platform::CtrlCFlag();
    console.abandon = [](int status) { platform::EndNow(status); };
    const int status = tools::RunBrenvoltCtl(std::vector<std::string>(argv + 1, argv + argc), console);
    if (!platform::ClaimEnd()) platform::WaitForever();  // the backstop is ending the process
    return status;
}
