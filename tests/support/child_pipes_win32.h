// simtest::Child on Windows: a child process with pipes on its standard
// streams, started through CreateProcessW into the test program's job (see
// support/child_end.h), in a process group of its own so that a stop request
// (the console's Ctrl-Break) reaches it alone. Ended by its own handle only;
// a child still running when the wrapper goes is ended with TerminateProcess.
// Included by support/line_client.h.
#pragma once
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/child_end.h"

namespace simtest {

class Child {
public:
    Child() = default;
    ~Child() {
        if (process_) testsupport::EndChild(process_, SIGKILL, 5000);
        for (HANDLE h : {in_, out_, err_})
            if (h) CloseHandle(h);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // `program` with or without its ".exe".
    bool Spawn(const std::string& program, const std::vector<std::string>& args) {
        HANDLE in[2] = {}, out[2] = {}, err[2] = {};
        if (!CreatePipe(&in[0], &in[1], nullptr, 0) || !CreatePipe(&out[0], &out[1], nullptr, 0) ||
            !CreatePipe(&err[0], &err[1], nullptr, 0)) {
            for (HANDLE h : {in[0], in[1], out[0], out[1], err[0], err[1]})
                if (h) CloseHandle(h);
            return false;
        }
        const bool named = program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
        process_ = testsupport::StartChild(named ? program : program + ".exe", args, in[0], out[1], err[1], true);
        CloseHandle(in[0]);
        CloseHandle(out[1]);
        CloseHandle(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        return process_ != nullptr;
    }

    HANDLE Pid() const { return process_; }

    // One line of standard output (without its line end), or "" after
    // `timeoutMs` or at its end.
    std::string ReadLine(int timeoutMs = 5000) { return Line(out_, outBuffer_, timeoutMs); }
    std::string ReadErrLine(int timeoutMs = 5000) { return Line(err_, errBuffer_, timeoutMs); }
    // Everything on standard output/error until it ends or `timeoutMs`.
    std::string ReadAllOut(int timeoutMs = 5000) { return All(out_, outBuffer_, timeoutMs); }
    std::string ReadAllErr(int timeoutMs = 5000) { return All(err_, errBuffer_, timeoutMs); }

    bool WriteIn(const std::string& text) const {
        DWORD n = 0;
        return in_ && WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    }
    void CloseIn() {
        if (in_) CloseHandle(in_);
        in_ = nullptr;
    }

    // SIGINT and SIGTERM are the console's stop request there (Ctrl-Break);
    // SIGKILL is TerminateProcess.
    bool Signal(int sig) const {
        if (!process_) return false;
        if (sig == SIGKILL) return TerminateProcess(process_, 128 + SIGKILL);
        return testsupport::SendStopRequest(process_);
    }

    // The exit code once it ended within `timeoutMs`; -1 when it is still
    // running, -2 when it was ended by TerminateProcess (SIGKILL).
    int Wait(int timeoutMs = 5000) {
        if (!process_) return -1;
        const std::optional<int> code = testsupport::WaitForEnd(process_, static_cast<std::uint32_t>(timeoutMs));
        if (!code) return -1;
        CloseHandle(process_);
        process_ = nullptr;
        return *code == 128 + SIGKILL ? -2 : *code;
    }

private:
    static std::string Line(HANDLE from, std::string& buffer, int timeoutMs) {
        const std::int64_t end = NowMs() + timeoutMs;
        for (;;) {
            const std::size_t eol = buffer.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer.substr(0, eol);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer.erase(0, eol + 1);
                return line;
            }
            const std::int64_t left = end - NowMs();
            if (left <= 0 || !Fill(from, buffer, static_cast<int>(left))) return "";
        }
    }
    static std::string All(HANDLE from, std::string& buffer, int timeoutMs) {
        const std::int64_t end = NowMs() + timeoutMs;
        for (std::int64_t left; (left = end - NowMs()) > 0;)
            if (!Fill(from, buffer, static_cast<int>(left))) break;
        std::string all;
        all.swap(buffer);
        return testsupport::AsLines(all);
    }
    // False at the end of the stream or on time-out.
    static bool Fill(HANDLE from, std::string& buffer, int timeoutMs) {
        const std::int64_t end = NowMs() + timeoutMs;
        for (;;) {
            DWORD waiting = 0;
            if (!from || !PeekNamedPipe(from, nullptr, 0, nullptr, &waiting, nullptr)) return false;
            if (waiting > 0) break;
            if (NowMs() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        char chunk[1024];
        DWORD n = 0;
        if (!ReadFile(from, chunk, sizeof chunk, &n, nullptr) || n == 0) return false;
        buffer.append(chunk, n);
        return true;
    }

    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;
    HANDLE out_ = nullptr;
    HANDLE err_ = nullptr;
    std::string outBuffer_;
    std::string errBuffer_;
};

}  // namespace simtest
