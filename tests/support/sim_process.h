// brenvolt-sim as a separate process, for tests that kill it and for
// benchmarks that must not count its CPU time with theirs, and for tests that
// work its controls (--stdin-control) as a user at its console would. It is
// stopped by its PID only. On Windows it is brenvolt-sim.exe, which listens
// on loopback TCP there ("--tcp 0": the port it prints), ended through its
// process handle.
#pragma once
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_end.h"

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

#ifdef _WIN32
    using Process = HANDLE;
    using Stream = HANDLE;
    static constexpr Stream kNoStream = nullptr;
    static std::string Program() { return BRENVOLT_BINARY_DIR "/sim/brenvolt-sim.exe"; }
#else
    using Process = pid_t;
    using Stream = int;
    static constexpr Stream kNoStream = -1;
    static std::string Program() { return BRENVOLT_BINARY_DIR "/sim/brenvolt-sim"; }
#endif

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
        if (in_ == kNoStream || out_ == kNoStream) return "";
        const std::string text = line + "\n";
        if (!WriteAll(in_, text)) return "";
        if (pending_.find('\n') == std::string::npos) pending_ += testsupport::ReadFirstLine(out_, 5000);
        const std::size_t eol = pending_.find('\n');
        if (eol == std::string::npos) return "";
        std::string answer = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        return answer;
    }

private:
#ifdef _WIN32
    static bool WriteAll(Stream to, const std::string& text) {
        DWORD n = 0;
        return WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    }
    static void CloseStream(Stream s) { CloseHandle(s); }

    bool Launch(const std::vector<std::string>& args, bool controlled) {
        Stop();
        line_.clear();
        HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
        if (!CreatePipe(&outRead, &outWrite, nullptr, 0)) return false;
        if (controlled && !CreatePipe(&inRead, &inWrite, nullptr, 0)) {
            CloseHandle(outRead);
            CloseHandle(outWrite);
            return false;
        }
        pid_ = testsupport::StartChild(Program(), args, inRead, outWrite, nullptr);
        CloseHandle(outWrite);
        if (inRead) CloseHandle(inRead);
        if (!pid_) {
            CloseHandle(outRead);
            if (inWrite) CloseHandle(inWrite);
            return false;
        }
        return TakeFirstLine(outRead, inWrite, controlled);
    }
#else
    static bool WriteAll(Stream to, const std::string& text) {
        return write(to, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    static void CloseStream(Stream s) { close(s); }

    bool Launch(const std::vector<std::string>& args, bool controlled) {
        Stop();
        line_.clear();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        int in[2] = {-1, -1};
        if (controlled && pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        pid_ = testsupport::StartChild(Program(), args, controlled ? in[0] : testsupport::kSameStream, out[1],
                                       testsupport::kSameStream);
        close(out[1]);
        if (controlled) close(in[0]);
        if (pid_ < 0) {
            close(out[0]);
            if (controlled) close(in[1]);
            return false;
        }
        return TakeFirstLine(out[0], in[1], controlled);
    }
#endif

    // Reads the "listening ..." line from `out`; keeps both streams for the
    // console while controlled, else closes them.
    bool TakeFirstLine(Stream out, Stream in, bool controlled) {
        const std::string text = testsupport::ReadFirstLine(out, 10000);
        const std::size_t eol = text.find('\n');
        line_ = text.substr(0, eol);
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        if (controlled) {
            // Kept: the console answers there, and a closed pipe would end it.
            out_ = out;
            in_ = in;
            pending_ = eol == std::string::npos ? std::string() : text.substr(eol + 1);
        } else {
            CloseStream(out);
        }
        return line_.rfind("listening ", 0) == 0;
    }

public:

    // Sends `sig` and waits (at most 5 s, then SIGKILL) until the process
    // has ended. True when it ended by that signal or exited cleanly.
    // On Windows: ends it (TerminateProcess); true when it has ended.
    bool Stop(int sig = SIGTERM) {
        CloseControl();
#ifdef _WIN32
        if (!pid_) return true;
        return testsupport::EndChild(pid_, sig, 5000).has_value();
#else
        if (pid_ <= 0) return true;
        const std::optional<int> status = testsupport::EndChild(pid_, sig, 5000);
        return status && ((WIFSIGNALED(*status) && WTERMSIG(*status) == sig) ||
                          (WIFEXITED(*status) && WEXITSTATUS(*status) == 0));
#endif
    }

    Process Pid() const { return pid_; }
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
        if (in_ != kNoStream) CloseStream(in_);
        if (out_ != kNoStream) CloseStream(out_);
        in_ = out_ = kNoStream;
        pending_.clear();
    }

#ifdef _WIN32
    Process pid_ = nullptr;
#else
    Process pid_ = -1;
#endif
    std::string line_;
    Stream in_ = kNoStream;   // the console's standard input, while controlled
    Stream out_ = kNoStream;  // its standard output, while controlled
    std::string pending_;
};
