// brenvolt-sim as a separate process, for tests that kill it and for
// benchmarks that must not count its CPU time with theirs. It is stopped by
// its PID only.
#pragma once
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tick.h"

extern char** environ;

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

    static std::string Program() { return BRENVOLT_BINARY_DIR "/sim/brenvolt-sim"; }

    // Arguments after the program name; false when it did not start or did
    // not print its one "listening ..." line within 10 s. A process still
    // running from an earlier Start is stopped first.
    bool Start(const std::vector<std::string>& args) {
        Stop();
        line_.clear();
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = Program();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        std::string text;
        for (int i = 0; i < 100 && text.find('\n') == std::string::npos; ++i) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        line_ = text.substr(0, text.find('\n'));
        return line_.rfind("listening ", 0) == 0;
    }

    // Sends `sig` and waits (at most 5 s, then SIGKILL) until the process
    // has ended. True when it ended by that signal or exited cleanly.
    bool Stop(int sig = SIGTERM) {
        if (pid_ <= 0) return true;
        kill(pid_, sig);
        int status = 0;
        bool ended = false;
        const std::uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < 5000) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = true;
                break;
            }
            platform::SleepMs(2);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return ended && ((WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                         (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    }

    pid_t Pid() const { return pid_; }
    // "listening tcp 127.0.0.1:PORT" or "listening pty /dev/pts/N".
    const std::string& Line() const { return line_; }
    std::string Endpoint() const { return line_.substr(line_.rfind(' ') + 1); }
    // The TCP port of a "listening tcp" line; 0 for anything else.
    std::uint16_t TcpPort() const {
        const std::string prefix = "listening tcp 127.0.0.1:";
        if (line_.rfind(prefix, 0) != 0) return 0;
        const long port = std::strtol(line_.c_str() + prefix.size(), nullptr, 10);
        return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
    }

private:
    pid_t pid_ = -1;
    std::string line_;
};
