// The interactive control of brenvolt-sim (--stdin-control): the physical
// side of the controller at a prompt, for a demo user and for scripts.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

class Simulator;

class ControlConsole {
public:
    explicit ControlConsole(Simulator& simulator) : simulator_(simulator) {}

    // Carries out one command line and returns the answer, one or more
    // lines each ending in '\n' ("" for an empty line). Sets `quit` for the
    // command that ends the program.
    std::string Execute(std::string_view line, bool& quit);

    static const char* HelpText();

private:
    std::string Show(std::size_t unit);

    Simulator& simulator_;
};

}  // namespace sim
