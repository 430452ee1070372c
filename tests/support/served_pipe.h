// A named pipe whose server end a test holds, with some bytes waiting in it:
// on Windows what a FIFO is on POSIX, a name that is no regular file and
// whose reader may wait for ever. Windows only.
#pragma once
#ifdef _WIN32
#include <windows.h>

#include <string>

namespace testsupport {

class ServedPipe {
public:
    // "\\.\pipe\brenvolt-<tag>-<this process>"
    explicit ServedPipe(const std::string& tag, const std::string& bytes = "") {
        name_ = "\\\\.\\pipe\\brenvolt-" + tag + "-" + std::to_string(GetCurrentProcessId());
        server_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0,
                                   nullptr);
        DWORD n = 0;
        if (server_ != INVALID_HANDLE_VALUE && !bytes.empty())
            WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    }
    ~ServedPipe() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    }
    ServedPipe(const ServedPipe&) = delete;
    ServedPipe& operator=(const ServedPipe&) = delete;

    bool Ok() const { return server_ != INVALID_HANDLE_VALUE; }
    const std::string& Name() const { return name_; }
    // True when a client's bytes wait at the server end.
    bool Received() const {
        DWORD waiting = 0;
        return PeekNamedPipe(server_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
    }

private:
    std::string name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
};

}  // namespace testsupport
#endif
