// brenvolt: the monitor of a Brenvolt water-leak controller.
#include "monitor/ui/monitor_window.h"
#include "shell/program_entry.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv, Program::Brenvolt, [] { return std::make_unique<MonitorWindow>(); });
}
