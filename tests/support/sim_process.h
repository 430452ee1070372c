// brenvolt-sim as a separate process, for tests that kill it and for
// benchmarks that must not count its CPU time with theirs, and for tests that
// work its controls (--stdin-control) as a user at its console would. It is
// stopped by its PID only.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_end.h"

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
    bool Start(const std::vector<std::string>& args) { return Launch(args, false); }

    // The same with "--stdin-control" added, its standard input and output
    // kept for Command.
    bool StartControlled(std::vector<std::string> args) {
        args.push_back("--stdin-control");
        return Launch(args, true);
    }

    // One console command ("trip 2", "clear 2", "sensor 3 3"); its answer's
    // first line ("ok", "error: ..."), or "" when none came within 5 s.
    std::string Command(const std::string& line) {
        if (in_ < 0 || out_ < 0) return "";
        const std::string text = line + "\n";
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
        if (pending_.find('\n') == std::string::npos) pending_ += testsupport::ReadFirstLine(out_, 5000);
        const std::size_t eol = pending_.find('\n');
        if (eol == std::string::npos) return "";
        std::string answer = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        return answer;
    }

private:
    bool Launch(const std::vector<std::string>& args, bool controlled) {
        Stop();
        line_.clear();
        int out[2];
        if (pipe(out) != 0) return false;
        int in[2] = {-1, -1};
        if (controlled && pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (controlled) {
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        }
        const std::string program = Program();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (controlled) close(in[0]);
        if (rc != 0) {
            close(out[0]);
            if (controlled) close(in[1]);
            pid_ = -1;
            return false;
        }
        const std::string text = testsupport::ReadFirstLine(out[0], 10000);
        const std::size_t eol = text.find('\n');
        line_ = text.substr(0, eol);
        if (controlled) {
            // Kept: the console answers there, and a closed pipe would end it.
            out_ = out[0];
            in_ = in[1];
            pending_ = eol == std::string::npos ? std::string() : text.substr(eol + 1);
        } else {
            close(out[0]);
        }
        return line_.rfind("listening ", 0) == 0;
    }

public:

    // Sends `sig` and waits (at most 5 s, then SIGKILL) until the process
    // has ended. True when it ended by that signal or exited cleanly.
    bool Stop(int sig = SIGTERM) {
        CloseControl();
        if (pid_ <= 0) return true;
        const std::optional<int> status = testsupport::EndChild(pid_, sig, 5000);
        return status && ((WIFSIGNALED(*status) && WTERMSIG(*status) == sig) ||
                          (WIFEXITED(*status) && WEXITSTATUS(*status) == 0));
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
    void CloseControl() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        in_ = out_ = -1;
        pending_.clear();
    }

    pid_t pid_ = -1;
    std::string line_;
    int in_ = -1;   // the console's standard input, while controlled
    int out_ = -1;  // its standard output, while controlled
    std::string pending_;
};
