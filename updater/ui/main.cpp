// dunmeral, the firmware updater of a Brenvolt water-leak controller.
#include "shell/application.h"
#include "updater/ui/updater_window.h"

int main(int argc, char** argv) {
    return shell::RunProgram(argc, argv, settings::Program::Dunmeral, [] { return std::make_unique<updater::UpdaterWindow>(); });
}
