// brenvolt: the monitor of a Brenvolt water-leak controller.
#include "monitor/ui/monitor_window.h"
#include "shell/application.h"

int main(int argc, char** argv) {
    return shell::RunProgram(argc, argv, settings::Program::Brenvolt, [] { return std::make_unique<monitor::MonitorWindow>(); });
}
