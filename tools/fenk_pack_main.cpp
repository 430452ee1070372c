// fenk-pack: update packages from the command line (see fenk-pack --help).
#include <iostream>
#include <string>
#include <vector>

#include "platform/interrupts.h"
#include "tools/fenk_pack.h"

int main(int argc, char** argv) {
    // A closed output pipe shows up as a failed write, not as a silent death.
    platform::IgnoreBrokenPipe();
    // Ctrl-C or SIGTERM ends the program at once, whatever it waits for, with
    // the status a shell gives an interrupted command. The output file itself
    // is only ever replaced once complete, so it is never left half-written.
    platform::ExitOnInterrupt(130);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tools::RunFenkPack(args, std::cout, std::cerr);
}
