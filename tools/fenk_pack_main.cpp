// fenk-pack: update packages from the command line (see fenk-pack --help).
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/fenk_pack.h"

namespace {

// Ctrl-C or SIGTERM ends the program at once, whatever it waits for, with
// the status a shell gives an interrupted command. The output file itself is
// only ever replaced once complete, so it is never left half-written.
extern "C" void EndOnInterrupt(int) { _exit(130); }

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe shows up as a failed write, not as a silent death.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = EndOnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tools::RunFenkPack(args, std::cout, std::cerr);
}
