// The command line of brenvolt-sim: what scripts and other tools rely on.
#pragma once
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace sim {

struct CommandLine {
    SimulatorConfig config;
    bool help = false;
    bool stdinControl = false;

    // Parses the arguments after the program name. False, with `error` set,
    // for anything it does not understand.
    bool Parse(const std::vector<std::string>& args, std::string& error);
};

// The --help text.
const char* UsageText();

}  // namespace sim
