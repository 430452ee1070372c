// fenk-pack: update packages from the command line (see fenk-pack --help).
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/fenk_pack.h"

int main(int argc, char** argv) {
    // A closed output pipe shows up as a failed write, not as a silent death.
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tools::RunFenkPack(args, std::cout, std::cerr);
}
