// Runs a program to its end with its standard output in a file, on a full
// device or on a pipe nobody reads any more, and its standard error in a
// file: for exit statuses and what a program says when its output is lost.
// On Windows there is no full device: kFullDevice is POSIX-only.
#pragma once
#include <cstdint>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/child_end.h"
#include "support/temp_dir.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace testsupport {

// How soon a program must have ended after Ctrl-C. A sanitizer's runtime
// spends most of a second of its own tearing a process down, which says
// nothing of how soon the program gave up its wait.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kEndAfterSignalMs = 3000;
#else
constexpr std::uint32_t kEndAfterSignalMs = 1000;
#endif

enum class StdOut { kFile, kFullDevice, kClosedPipe };

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it died of a signal or did not end
    std::string out;
    std::string err;
};

#ifdef _WIN32

// The program's name as built: with ".exe" on Windows.
inline std::string ExecutableName(const std::string& program) { return program + ".exe"; }

// A program still running after `limitMs` is ended and gives status -1. Its
// streams come back as lines (AsLines).
inline ProgramRun RunProgramTo(const std::string& program, const std::vector<std::string>& args,
                               StdOut stdOut = StdOut::kFile, std::uint32_t limitMs = 20000) {
    if (stdOut == StdOut::kFullDevice) return {-1, "", "no full device on Windows"};
    TempDir streams;
    SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
    const auto create = [&](const std::string& name) {
        const HANDLE h = CreateFileW(platform::Utf8ToWide(streams.file(name)).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &plain, CREATE_ALWAYS, 0, nullptr);
        return h == INVALID_HANDLE_VALUE ? nullptr : h;
    };
    HANDLE out = nullptr;
    if (stdOut == StdOut::kFile) {
        out = create("out");
    } else {
        // The reading end is closed before the program starts: its first
        // write fails (ERROR_NO_DATA).
        HANDLE reading = nullptr;
        if (!CreatePipe(&reading, &out, &plain, 0)) return {-1, "", "no pipe"};
        CloseHandle(reading);
    }
    HANDLE err = create("err");
    HANDLE process = out && err ? StartChild(program, args, nullptr, out, err) : nullptr;
    for (HANDLE h : {out, err})
        if (h) CloseHandle(h);
    if (!process) return {-1, "", "cannot start " + program};
    const std::optional<int> ended = WaitForEnd(process, limitMs);
    (void)EndChild(process, kKillSignal, 1000);
    if (!ended) return {-1, "", "did not end"};
    return {*ended, stdOut == StdOut::kFile ? AsLines(streams.read("out")) : "", AsLines(streams.read("err"))};
}

#else

inline std::string ExecutableName(const std::string& program) { return program; }

// A program still running after `limitMs` is killed and gives status -1.
inline ProgramRun RunProgramTo(const std::string& program, const std::vector<std::string>& args,
                               StdOut stdOut = StdOut::kFile, std::uint32_t limitMs = 20000) {
    TempDir streams;
    int closedPipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (stdOut) {
        case StdOut::kFile:
            posix_spawn_file_actions_addopen(&actions, 1, streams.file("out").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case StdOut::kFullDevice:
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
            break;
        case StdOut::kClosedPipe:
            // The reading end is closed before the program starts: its first
            // write fails (EPIPE, or SIGPIPE when it does not ignore it).
            if (pipe2(closedPipe, O_CLOEXEC) != 0) return {-1, "", "no pipe"};
            close(closedPipe[0]);
            posix_spawn_file_actions_adddup2(&actions, closedPipe[1], 1);
            break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, streams.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (closedPipe[1] >= 0) close(closedPipe[1]);
    if (rc != 0) return {-1, "", "cannot start " + program};
    const std::optional<int> ended = WaitForEnd(pid, limitMs);
    if (!ended) {
        (void)EndChild(pid, SIGKILL, 1000);
        return {-1, "", "did not end"};
    }
    const int status = *ended;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, stdOut == StdOut::kFile ? streams.read("out") : "",
            streams.read("err")};
}

#endif

}  // namespace testsupport
