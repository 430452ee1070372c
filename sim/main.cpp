// brenvolt-sim: the stand-in controller as a program. See --help.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/command_line.h"
#include "sim/control_console.h"
#include "sim/simulator.h"

namespace {

int g_signalPipe = -1;

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe, &byte, 1);
    errno = saved;
}

// Turns SIGTERM, SIGINT and SIGHUP into a readable pipe, so the main loop
// ends the program in its own time and cleans up (state file, link).
bool CatchSignals(int& readFd) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    readFd = fds[0];
    g_signalPipe = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(sig, &action, nullptr) != 0) return false;
    // A closed standard output must fail a write, not end the program.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Serves the control commands on standard input until a signal, `quit` or
// the end of the input.
void RunControl(sim::Simulator& simulator, int signalFd) {
    sim::ControlConsole console(simulator);
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (!fds[1].revents) continue;
        char chunk[1024];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const bool end = n <= 0;
        if (n > 0) pending.append(chunk, static_cast<std::size_t>(n));
        if (end && !pending.empty() && pending.back() != '\n') pending += '\n';
        std::size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            bool quit = false;
            Print(console.Execute(std::string_view(pending).substr(0, eol), quit));
            pending.erase(0, eol + 1);
            if (quit) return;
        }
        if (end) return;
    }
}

void WaitForSignal(int signalFd) {
    for (;;) {
        pollfd fd{signalFd, POLLIN, 0};
        if (poll(&fd, 1, -1) > 0 || errno != EINTR) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    sim::CommandLine commandLine;
    std::string error;
    if (!commandLine.Parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
        std::fprintf(stderr, "brenvolt-sim: %s\nTry brenvolt-sim --help.\n", error.c_str());
        return 2;
    }
    if (commandLine.help) {
        Print(sim::UsageText());
        return 0;
    }

    int signalFd = -1;
    if (!CatchSignals(signalFd)) {
        std::perror("brenvolt-sim: cannot catch signals");
        return 1;
    }

    sim::Simulator simulator(commandLine.config);
    if (!simulator.Start()) {
        std::fprintf(stderr, "brenvolt-sim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    Print("listening " + simulator.Description() + "\n");

    if (commandLine.stdinControl)
        RunControl(simulator, signalFd);
    else
        WaitForSignal(signalFd);

    simulator.Stop();
    return 0;
}
