// Runs a program to its end with its standard output in a file, on a full
// device or on a pipe nobody reads any more, and its standard error in a
// file: for exit statuses and what a program says when its output is lost.
// On Windows there is no full device: kFullDevice is POSIX-only.
#pragma once
#include <cstdint>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/child_end.h"
#include "support/temp_dir.h"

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
    const auto create = [&](const std::string& name) {
        return open(streams.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    };
    int out = -1;
    switch (stdOut) {
        case StdOut::kFile:
            out = create("out");
            break;
        case StdOut::kFullDevice:
            out = open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        case StdOut::kClosedPipe: {
            // The reading end is closed before the program starts: its first
            // write fails (EPIPE, or SIGPIPE when it does not ignore it).
            int closedPipe[2];
            if (pipe2(closedPipe, O_CLOEXEC) != 0) return {-1, "", "no pipe"};
            close(closedPipe[0]);
            out = closedPipe[1];
            break;
        }
    }
    const int err = create("err");
    pid_t pid = out >= 0 && err >= 0 ? StartChild(program, args, kNullStream, out, err) : -1;
    for (int fd : {out, err})
        if (fd >= 0) close(fd);
    if (pid < 0) return {-1, "", "cannot start " + program};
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
