// The one way tests start another program (StartChild), wait for it, end it
// by its PID and read the line it prints when it is ready: every helper that
// runs a server or a program for a test goes through here, so each starts
// and stops its child the same bounded way.
//
// On Windows a child is its process handle. It is started suspended and put
// into one job object of the test program that ends every process in it when
// the test program ends, however it ends, so no child outlives its test.
// There are no signals: ending a child is TerminateProcess, with 128 + the
// signal's number as its exit code.
#pragma once
#ifdef _WIN32
#include <windows.h>

#include <csignal>
#include <vector>

#include "platform/win32_text.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;
#endif

#include <cstdint>
#include <optional>
#include <string>

#include "platform/tick.h"

namespace testsupport {

#ifdef _WIN32

constexpr int kKillSignal = 9;  // SIGKILL's number, which Windows does not define
#ifndef SIGKILL
#define SIGKILL 9  // for tests that end a child "by SIGKILL" on either system
#endif

// The job that every child of this test program joins.
inline HANDLE ChildJob() {
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return created;
    }();
    return job;
}

// One argument of a command line, quoted so that the C runtime's parser gives
// it back as it was (backslashes double only before a quote).
inline std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L'"';
}

// A copy of `handle` that a child inherits (the original stays private), or
// the NUL device when `handle` is null; for StartChild.
inline HANDLE InheritableCopy(HANDLE handle, bool write) {
    HANDLE copy = nullptr;
    if (handle) {
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return nullptr;
        return copy;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    copy = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
    return copy == INVALID_HANDLE_VALUE ? nullptr : copy;
}

// Starts `program` (a path with '/' or '\\') with `args`, its standard streams
// on `in`, `out` and `err` (null: the NUL device), in the job of the test
// program. Its process handle, or null when it could not start. With
// `ownGroup` it shares this program's console in a process group of its own,
// so that SendStopRequest reaches it alone.
inline HANDLE StartChild(const std::string& program, const std::vector<std::string>& args, HANDLE in,
                         HANDLE out, HANDLE err, bool ownGroup = false) {
    std::wstring path = platform::Utf8ToWide(program);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    std::wstring line = QuoteArgument(path);
    for (const std::string& a : args) line += L' ' + QuoteArgument(platform::Utf8ToWide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = InheritableCopy(in, false);
    startup.hStdOutput = InheritableCopy(out, true);
    startup.hStdError = InheritableCopy(err, true);
    PROCESS_INFORMATION started{};
    const bool ok = startup.hStdInput && startup.hStdOutput && startup.hStdError &&
                    CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | (ownGroup ? CREATE_NEW_PROCESS_GROUP : CREATE_NO_WINDOW),
                                   nullptr, nullptr, &startup, &started);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h) CloseHandle(h);
    if (!ok) return nullptr;
    if (!AssignProcessToJobObject(ChildJob(), started.hProcess)) {
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, 5000);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return nullptr;
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return started.hProcess;
}

// The console's Ctrl-Break to a child started with `ownGroup`: the stop
// request a user gives a console program on Windows. True when it was sent.
inline bool SendStopRequest(HANDLE process) {
    return process && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(process));
}

// Waits at most `timeoutMs` for the child to end: its exit code, or none while
// it still runs. The handle stays open.
inline std::optional<int> WaitForEnd(HANDLE process, std::uint32_t timeoutMs) {
    if (!process || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return std::nullopt;
    return static_cast<int>(code);
}

// Ends the child (TerminateProcess with 128 + `sig` as its exit code) unless
// it has ended already, waits at most `graceMs` and closes its handle;
// `process` is null afterwards. Its exit code, or none when it did not end.
inline std::optional<int> EndChild(HANDLE& process, int sig = SIGTERM, std::uint32_t graceMs = 5000) {
    if (!process) return std::nullopt;
    std::optional<int> code = WaitForEnd(process, 0);
    if (!code) {
        TerminateProcess(process, static_cast<UINT>(128 + sig));
        code = WaitForEnd(process, graceMs);
    }
    CloseHandle(process);
    process = nullptr;
    return code;
}

// A program's text streams on Windows end their lines with CR LF (the C
// runtime's text mode); compared in tests as lines, with LF alone.
inline std::string AsLines(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}

// What comes on the pipe `from` until a line feed or for at most
// `timeoutMs`, whichever is first; more than the first line when more came
// with it.
inline std::string ReadFirstLine(HANDLE from, std::uint32_t timeoutMs) {
    std::string text;
    const std::uint32_t start = platform::TickCount();
    while (text.find('\n') == std::string::npos && platform::TicksSince(start) < timeoutMs) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(from, nullptr, 0, nullptr, &waiting, nullptr)) break;  // the writer is gone
        if (waiting == 0) {
            platform::SleepMs(5);
            continue;
        }
        char buf[512];
        DWORD n = 0;
        if (!ReadFile(from, buf, sizeof buf, &n, nullptr) || n == 0) break;
        text.append(buf, n);
    }
    return text;
}

#else

// A child's standard stream: a descriptor of this program's, or one of these.
constexpr int kNullStream = -1;  // the null device, as a null handle on Windows
constexpr int kSameStream = -2;  // this program's own

struct ChildOptions {
    // The child's whole environment; null: this program's.
    const std::vector<std::string>* environment = nullptr;
    // A bare program name is looked up in PATH (a tool of the system).
    bool searchPath = false;
    // The child gets SIGTERM should this program die first (an assertion that
    // aborts, a time-out kill), so that no server outlives its test; what the
    // job object does on Windows. Only for children started on a thread that
    // lives as long as they do: the signal follows the starting thread.
    bool endWithTest = false;
};

// Starts `program` with `args`, its standard streams on `in`, `out` and `err`
// (see kNullStream, kSameStream). Its PID, or -1 when it could not start: a
// failed exec is reported here, not as a child that exits at once.
// Descriptors of this program reach the child unless they are close-on-exec,
// so pipes for a child are made with O_CLOEXEC and handed over as streams.
inline pid_t StartChild(const std::string& program, const std::vector<std::string>& args, int in, int out, int err,
                        const ChildOptions& options = {}) {
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a copy of a threaded process.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        for (const std::string& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    int failed[2];
    if (pipe2(failed, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.endWithTest) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
        }
        const int streams[3] = {in, out, err};
        for (int target = 0; target < 3; ++target) {
            int from = streams[target];
            if (from == kSameStream) continue;
            if (from == kNullStream) from = open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (from == target) {
                fcntl(target, F_SETFD, 0);
            } else if (from < 0 || dup2(from, target) < 0) {
                const int error = errno;
                (void)!write(failed[1], &error, sizeof error);
                _exit(127);
            }
        }
        char** const env = options.environment ? envp.data() : environ;
        if (options.searchPath)
            execvpe(argv[0], argv.data(), env);
        else
            execve(argv[0], argv.data(), env);
        const int error = errno;
        (void)!write(failed[1], &error, sizeof error);
        _exit(127);
    }
    close(failed[1]);
    if (pid < 0) {
        close(failed[0]);
        return -1;
    }
    // The pipe closes at a successful exec; an errno comes through it otherwise.
    int error = 0;
    ssize_t n;
    do n = read(failed[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(failed[0]);
    if (n > 0) {
        int ignored = 0;
        waitpid(pid, &ignored, 0);
        errno = error;
        return -1;
    }
    return pid;
}

// Waits at most `timeoutMs` for the child `pid` to end and reaps it: its wait
// status, or none while it still runs (or is no child of ours).
inline std::optional<int> WaitForEnd(pid_t pid, std::uint32_t timeoutMs) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 || platform::TicksSince(start) > timeoutMs) return std::nullopt;
        platform::SleepMs(2);
    }
}

// Sends `sig` to the child `pid`, gives it `graceMs` to end, then kills it
// (SIGKILL) and reaps it; `pid` is -1 afterwards. The wait status when it
// ended within the grace time, none when it had to be killed.
inline std::optional<int> EndChild(pid_t& pid, int sig = SIGTERM, std::uint32_t graceMs = 5000) {
    if (pid <= 0) return std::nullopt;
    kill(pid, sig);
    std::optional<int> status = WaitForEnd(pid, graceMs);
    if (!status) {
        kill(pid, SIGKILL);
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }
    pid = -1;
    return status;
}

// What comes on `fd` until a line feed or for at most `timeoutMs`, whichever
// is first; more than the first line when more came with it.
inline std::string ReadFirstLine(int fd, std::uint32_t timeoutMs) {
    std::string text;
    const std::uint32_t start = platform::TickCount();
    while (text.find('\n') == std::string::npos && platform::TicksSince(start) < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

#endif

}  // namespace testsupport
