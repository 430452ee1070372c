// Peak memory (resident set) of each program at start: brenvolt-sim until it
// is listening, the command-line tools printing their help, and the Qt
// programs (offscreen) two seconds into their run. Each runs in a private
// home folder; as root, the Qt programs run as user nobody, so the updater
// keeps its settings in that folder and not in the machine-wide one.
// Programs not in the build are left out. Usage: start_memory_bench [--rows]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tick.h"

namespace {

// How Measure decides the program is up: kExits runs until it ends by itself, kListening must
// print a first line starting with "listening " within 10 s, and kSettles is simply given two
// seconds; both of the latter are then sent SIGTERM.
enum class Ready { kExits, kListening, kSettles };

// One table row: path is started by execv with args after it, and gui marks the programs that
// switch to the unprivileged user when the benchmark runs as root.
struct Program {
    const char* name;  // as shown in the table
    std::string path;
    std::vector<std::string> args;
    Ready ready;
    bool gui;
};

// Used as both the user and the group id, for chown in Prepare and for setgid/setuid in the child.
constexpr uid_t kNobody = 65534;

// What Measure returns: ran is true only when the program came up and was reaped in time,
// kilobytes is the child's ru_maxrss, and why is printed in place of a size when ran is false.
struct Peak {
    bool ran = false;
    long kilobytes = 0;
    std::string why;
};

// The empty suffix makes the home folder itself. mkdir results are not checked. When dropping to
// nobody, each folder is handed to that user so the program can write its settings there, and a
// failed chown is only reported.
void Prepare(const std::string& home, bool dropToNobody) {
    for (const char* sub : {"", "/.local/share", "/.config", "/run"}) {
        const std::string dir = home + sub;
        mkdir(dir.c_str(), 0700);
        if (dropToNobody && chown(dir.c_str(), kNobody, kNobody) != 0) std::perror("chown");
    }
}

// Waits up to `limitMs` for the child's first line on `fd`.
bool FirstLine(int fd, std::uint32_t limitMs) {
    std::string text;
    const std::uint32_t start = platform::TickCount();
    // Reads in 50 ms polls until a newline arrives, the limit passes, or the pipe ends or fails;
    // an early exit or any other first line gives false.
    while (text.find('\n') == std::string::npos && platform::TicksSince(start) < limitMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text.rfind("listening ", 0) == 0;
}

// Forks the program with stdout on a pipe and stderr on /dev/null, waits by its Ready rule, stops
// it, then reaps it with wait4 so the child's resource use, not ours, is read, and removes the
// private folder.
Peak Measure(const Program& program) {
    Peak peak;
    char pattern[] = "/tmp/brenvolt-start-memory-XXXXXX";
    if (!mkdtemp(pattern)) {
        peak.why = "no temporary folder";
        return peak;
    }
    const std::string home = pattern;
    const bool drop = program.gui && geteuid() == 0;
    // mkdtemp makes the folder 0700; 0711 lets nobody pass through it to the home inside.
    if (drop) chmod(home.c_str(), 0711);
    Prepare(home + "/home", drop);

    int out[2];
    if (pipe(out) != 0) {
        peak.why = "no pipe";
        return peak;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(out[0]);
        const std::string h = home + "/home";
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // setgid must come before setuid, since once the user is no longer root the group can no
        // longer be changed; 126 and 127 are the codes Measure reads as "could not be started".
        if (drop && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.path.c_str())};
        for (const auto& a : program.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.path.c_str(), argv.data());
        _exit(127);
    }
    // Closing our write end lets FirstLine see end of file when the child exits without writing.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        peak.why = "fork failed";
        return peak;
    }
    bool ready = true;
    if (program.ready == Ready::kListening) ready = FirstLine(out[0], 10000);
    if (program.ready == Ready::kSettles) platform::SleepMs(2000);
    if (program.ready != Ready::kExits) kill(pid, SIGTERM);

    int status = 0;
    rusage usage{};
    const std::uint32_t start = platform::TickCount();
    pid_t done = 0;
    // wait4 with WNOHANG every 5 ms for up to 10 s; it fills usage with the child's resource use,
    // whose ru_maxrss is the peak resident set in kilobytes on Linux.
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 && platform::TicksSince(start) < 10000)
        platform::SleepMs(5);
    // A child still running after the limit is killed and reaped, and counts as not come up.
    if (done != pid) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        ready = false;
    }
    close(out[0]);
    std::filesystem::remove_all(home);
    // Any exit status of 126 or more is taken as a failed start, including one the program itself
    // returns.
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 126) {
        peak.why = "could not be started";
        return peak;
    }
    // For kExits a normal exit counts as ran whatever its status below 126.
    peak.ran = ready;
    peak.kilobytes = usage.ru_maxrss;
    if (!ready) peak.why = "did not come up";
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    const bool rows = argc > 1 && std::string(argv[1]) == "--rows";
    const std::string bin = BRENVOLT_BINARY_DIR;
    const std::vector<Program> programs = {
        {"brenvolt-sim (listening on TCP)", bin + "/sim/brenvolt-sim", {"--tcp", "0"}, Ready::kListening, false},
        {"fenk-pack --help", bin + "/tools/fenk-pack", {"--help"}, Ready::kExits, false},
        {"brenvoltctl --help", bin + "/tools/brenvoltctl", {"--help"}, Ready::kExits, false},
        {"brenvolt (monitor, 2 s in)", bin + "/monitor/brenvolt", {}, Ready::kSettles, true},
        {"dunmeral (updater, 2 s in)", bin + "/updater/dunmeral", {}, Ready::kSettles, true},
    };
    for (const Program& program : programs) {
        // Programs missing from the build are skipped without a row.
        if (access(program.path.c_str(), X_OK) != 0) continue;
        const Peak peak = Measure(program);
        if (rows) {
            if (peak.ran)
                std::printf("row|Peak memory at start, %s|%.1f MiB|maximum resident set\n", program.name,
                            peak.kilobytes / 1024.0);
            else
                std::printf("row|Peak memory at start, %s|n/a|%s\n", program.name, peak.why.c_str());
        } else if (peak.ran) {
            std::printf("%-36s %8.1f MiB\n", program.name, peak.kilobytes / 1024.0);
        } else {
            std::printf("%-36s %s\n", program.name, peak.why.c_str());
        }
    }
    return 0;
}
