// dunmeral, the firmware updater of a Brenvolt water-leak controller.
#include "shell/program_entry.h"
#include "updater/ui/updater_window.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv, Program::Dunmeral, [] { return std::make_unique<UpdaterWindow>(); });
}
