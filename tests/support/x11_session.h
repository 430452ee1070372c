// A private X server with a window manager for window tests that must see
// what a user sees: frames, title bars, placement by the window manager.
// Xvfb picks a free display itself (-displayfd), openbox manages it; both are
// stopped by their PIDs. Also small helpers to run the X tools (xwininfo,
// xprop, xdotool) and our own programs against that display.
#pragma once
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/child_end.h"

extern char** environ;

namespace testsupport {

// The environment of this process with `changes` applied.
inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

// A program run for a window test (support/child_end.h starts it); stopped
// by its PID.
class ChildProgram {
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    ~ChildProgram() { Kill(); }

    // `stdoutFd`: where the child's standard output goes (-1: inherited;
    // -2: /dev/null, standard error too). `closeInChild`: a descriptor of
    // this process the child must not keep. The child is ended with SIGTERM
    // should this process die first, so no server outlives a crashed test.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdoutFd = -1,
               int closeInChild = -1) {
        Kill();
        if (args.empty()) return false;
        if (closeInChild >= 0) fcntl(closeInChild, F_SETFD, FD_CLOEXEC);
        ChildOptions options;
        options.environment = &env;
        options.searchPath = true;
        options.endWithTest = true;
        const int out = stdoutFd == -2 ? kNullStream : stdoutFd >= 0 ? stdoutFd : kSameStream;
        const int err = stdoutFd == -2 ? kNullStream : kSameStream;
        pid_ = StartChild(args[0], {args.begin() + 1, args.end()}, kSameStream, out, err, options);
        return pid_ > 0;
    }

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    void Signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }

    // The exit status once the child has ended within `timeoutMs`, or none.
    std::optional<int> Wait(unsigned timeoutMs) {
        if (pid_ <= 0) return status_;
        const std::optional<int> status = WaitForEnd(pid_, timeoutMs);
        if (!status) return std::nullopt;
        pid_ = -1;
        status_ = ExitCode(*status);
        return status_;
    }

    // SIGTERM, then SIGKILL when it has not ended within a second.
    void Kill() {
        if (const std::optional<int> status = EndChild(pid_, SIGTERM, 1000)) status_ = ExitCode(*status);
    }

private:
    static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a tool to its end (at most `timeoutMs`) and returns what it printed,
// or none when it could not run, failed or took too long.
inline std::optional<std::string> RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                          unsigned timeoutMs = 10000) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    ChildProgram child;
    const bool started = child.Start(args, env, out[1], out[0]);
    close(out[1]);
    std::string text;
    const std::uint32_t start = platform::TickCount();
    while (started && platform::TicksSince(start) < timeoutMs) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!started) return std::nullopt;
    const std::optional<int> status = child.Wait(started ? timeoutMs : 0);
    if (!status || *status != 0) return std::nullopt;
    return text;
}

class X11Session {
public:
    X11Session() = default;
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;
    ~X11Session() { Stop(); }

    // Starts Xvfb on a free display and openbox on it, and waits until the
    // window manager has taken the screen. False with `error` set otherwise.
    bool Start(std::string& error, const std::string& screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0) {
            error = "pipe failed";
            return false;
        }
        const std::string fd = std::to_string(fds[1]);
        if (!xvfb_.Start({"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                         EnvironmentWith({}), -2, fds[0])) {
            close(fds[0]);
            close(fds[1]);
            error = "Xvfb did not start (is the xvfb package installed?)";
            return false;
        }
        close(fds[1]);
        const std::string number = ReadFirstLine(fds[0], 15000);
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            error = "Xvfb told no display number";
            return false;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        if (!wm_.Start({"openbox", "--sm-disable"}, Env(), -2)) {
            error = "openbox did not start (is the openbox package installed?)";
            return false;
        }
        // openbox announces itself on the root window once it manages the screen.
        for (int i = 0; i < 200; ++i) {
            const auto out = RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, Env(), 2000);
            if (out && out->find("window id") != std::string::npos) {
                // The check window comes before openbox has finished taking
                // the screen: a window mapped in that moment may never be
                // shown.
                platform::SleepMs(500);
                return true;
            }
            if (wm_.Wait(0)) break;
            platform::SleepMs(50);
        }
        error = "openbox did not take the screen within 10 s";
        return false;
    }

    void Stop() {
        wm_.Kill();
        xvfb_.Kill();
    }

    const std::string& Display() const { return display_; }

    // This process's environment pointed at the session's display.
    std::vector<std::string> Env(const std::map<std::string, std::string>& more = {}) const {
        std::map<std::string, std::string> changes = more;
        changes["DISPLAY"] = display_;
        changes["QT_QPA_PLATFORM"] = "xcb";
        return EnvironmentWith(changes);
    }

private:
    ChildProgram xvfb_;
    ChildProgram wm_;
    std::string display_;
};

}  // namespace testsupport
