// Test-side clients of the stand-in controller: a serial client on the
// pseudo-terminal, a TCP client on loopback, and a child process wrapper with
// pipes on its streams for the programs under test (brenvolt-sim,
// brenvoltctl), started through support/child_end.h. Every wait is bounded.
// On Windows the serial client opens a COM port (the port under test of a
// null-modem pair, see support/pty_pair.h) and the TCP client is a Winsock
// socket, both through the platform layer.
#pragma once
#ifdef _WIN32
#include <memory>

#include "platform/serial_port.h"
#include "platform/socket.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/modbus_frames.h"
#include "support/boot_sum.h"
#include "support/child_end.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

#ifdef _WIN32
// A loopback connection or a serial port with request/reply helpers; closes
// itself.
class Client {
public:
    Client() = default;
    explicit Client(platform::SocketHandle socket) : socket_(socket) {}
    explicit Client(std::unique_ptr<platform::SerialPort> port) : serial_(std::move(port)) {}
    ~Client() { Close(); }
    Client(Client&& other) noexcept { *this = std::move(other); }
    Client& operator=(Client&& other) noexcept {
        std::swap(socket_, other.socket_);
        std::swap(serial_, other.serial_);
        return *this;
    }

    bool IsOpen() const { return socket_ != platform::kNoSocket || serial_ != nullptr; }
    // The socket (kNoSocket for a serial client), for SeesEof.
    platform::SocketHandle Fd() const { return socket_; }
    void Close() {
        int error = 0;
        if (socket_ != platform::kNoSocket) platform::CloseSocket(socket_, error);
        socket_ = platform::kNoSocket;
        serial_.reset();
    }

    bool Send(const Bytes& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            long n = -1;
            int error = 0;
            if (serial_) {
                std::size_t done = 0;
                n = serial_->Write(bytes.data() + sent, bytes.size() - sent, &done) ? static_cast<long>(done) : -1;
            } else if (socket_ != platform::kNoSocket) {
                n = platform::SendSocket(socket_, bytes.data() + sent, bytes.size() - sent, error);
            }
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Up to `count` bytes, until they came or `timeoutMs` passed.
    Bytes Read(std::size_t count, int timeoutMs = 2000) const {
        Bytes got;
        const std::int64_t end = NowMs() + timeoutMs;
        while (got.size() < count && IsOpen()) {
            const std::int64_t left = end - NowMs();
            if (left <= 0) break;
            std::uint8_t chunk[512];
            const std::size_t want = std::min(sizeof chunk, count - got.size());
            if (serial_) {
                // Waits up to the time left for the first byte, then takes what came.
                platform::SerialTimeouts t;
                t.readInterval = platform::SerialTimeouts::kNoWait;
                t.readTotalMultiplier = platform::SerialTimeouts::kNoWait;
                t.readTotalConstant = static_cast<std::uint32_t>(std::min<std::int64_t>(left, 20));
                serial_->SetTimeouts(t);
                std::size_t n = 0;
                if (!serial_->Read(chunk, want, &n)) break;
                got.insert(got.end(), chunk, chunk + n);
            } else {
                platform::SocketReadiness ready;
                int error = 0;
                if (platform::PollSocket(socket_, true, false, false, static_cast<int>(left), ready, error) <= 0)
                    continue;
                const long n = platform::ReceiveSocket(socket_, chunk, want, error);
                if (n <= 0) break;
                got.insert(got.end(), chunk, chunk + n);
            }
        }
        return got;
    }
    // Sends `request` and collects up to `expect` bytes of reply.
    Bytes Exchange(const Bytes& request, std::size_t expect, int timeoutMs = 2000) const {
        if (!Send(request)) return {};
        return Read(expect, timeoutMs);
    }
    // Bytes that arrive within `ms` (for "no reply" checks).
    Bytes Quiet(int ms) const { return Read(512, ms); }

private:
    platform::SocketHandle socket_ = platform::kNoSocket;
    std::unique_ptr<platform::SerialPort> serial_;
};

// True when the connection gives end-of-file (or an error) within `timeoutMs`.
inline bool SeesEof(platform::SocketHandle socket, int timeoutMs) {
    const std::int64_t end = NowMs() + timeoutMs;
    for (std::int64_t left; (left = end - NowMs()) > 0;) {
        platform::SocketReadiness ready;
        int error = 0;
        if (platform::PollSocket(socket, true, false, false, static_cast<int>(left), ready, error) <= 0) continue;
        std::uint8_t byte;
        if (platform::ReceiveSocket(socket, &byte, 1, error) <= 0) return true;
    }
    return false;
}

// Opens a COM port like a serial program does: raw, 19200 baud. A COM port
// is exclusive by itself; `exclusive` is for the POSIX side.
inline Client OpenPty(const std::string& path, bool /*exclusive*/ = true) {
    auto port = std::make_unique<platform::SerialPort>();
    if (!port->Open(path) || !port->Configure({})) return Client();
    port->Purge(true, true);
    return Client(std::move(port));
}

inline Client ConnectTcp(std::uint16_t port) {
    int error = 0;
    const platform::SocketHandle s = platform::OpenTcpSocket(error);
    if (s == platform::kNoSocket) return Client();
    if (platform::StartConnect(s, {platform::kLoopbackHost, port}, error) != platform::ConnectStart::Connected) {
        platform::CloseSocket(s, error);
        return Client();
    }
    platform::SetSocketNoDelay(s, error);
    return Client(s);
}

#else
// Reads from `fd` until `count` bytes came or `timeoutMs` passed.
inline Bytes ReadBytes(int fd, std::size_t count, int timeoutMs) {
    Bytes got;
    const std::int64_t end = NowMs() + timeoutMs;
    while (got.size() < count) {
        const std::int64_t left = end - NowMs();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t chunk[512];
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

// True when `fd` gives end-of-file (or an error) within `timeoutMs`.
inline bool SeesEof(int fd, int timeoutMs) {
    const std::int64_t end = NowMs() + timeoutMs;
    for (std::int64_t left; (left = end - NowMs()) > 0;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t byte;
        if (read(fd, &byte, 1) <= 0) return true;
    }
    return false;
}

inline bool WriteAll(int fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        const ssize_t m = n < 0 && errno == ENOTSOCK ? write(fd, bytes.data() + sent, bytes.size() - sent) : n;
        if (m <= 0) return false;
        sent += static_cast<std::size_t>(m);
    }
    return true;
}

// A descriptor with request/reply helpers; closes itself.
class Client {
public:
    Client() = default;
    explicit Client(int fd) : fd_(fd) {}
    ~Client() { Close(); }
    Client(Client&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Client& operator=(Client&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    bool Send(const Bytes& bytes) const { return WriteAll(fd_, bytes); }
    Bytes Read(std::size_t count, int timeoutMs = 2000) const { return ReadBytes(fd_, count, timeoutMs); }
    // Sends `request` and collects up to `expect` bytes of reply.
    Bytes Exchange(const Bytes& request, std::size_t expect, int timeoutMs = 2000) const {
        if (!Send(request)) return {};
        return Read(expect, timeoutMs);
    }
    // Bytes that arrive within `ms` (for "no reply" checks).
    Bytes Quiet(int ms) const { return ReadBytes(fd_, 512, ms); }

private:
    int fd_ = -1;
};

// Opens the slave side of a pseudo-terminal like a serial program does:
// raw, and exclusively when asked (TIOCEXCL).
inline Client OpenPty(const std::string& path, bool exclusive = true) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Client();
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    tcsetattr(fd, TCSANOW, &tio);
    if (exclusive) ioctl(fd, TIOCEXCL);
    return Client(fd);
}

inline Client ConnectTcp(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Client();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return Client();
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return Client(fd);
}

#endif

// Request frames.
inline Bytes ReadRequest(std::uint8_t slave, std::uint8_t function, std::uint16_t first, std::uint16_t quantity) {
    Bytes frame(protocol::kReadRequestLength);
    frame.resize(protocol::BuildReadRequest(slave, function, first, quantity, frame));
    return frame;
}
inline Bytes WriteRequest(std::uint8_t slave, std::uint16_t address, std::uint16_t value) {
    Bytes frame(protocol::kWriteSingleLength);
    frame.resize(protocol::BuildWriteSingleRequest(slave, address, value, frame));
    return frame;
}
inline Bytes WriteMultipleRequest(std::uint8_t slave, std::uint16_t first, std::vector<std::uint16_t> values) {
    Bytes frame(protocol::kMaxRequestLength);
    frame.resize(protocol::BuildWriteMultipleRequest(slave, first, values, frame));
    return frame;
}
// Any frame: `body` followed by its CRC.
inline Bytes WithCrc(Bytes body) {
    const std::size_t length = body.size();
    body.resize(length + 2);
    protocol::AppendCRC(body, length);
    return body;
}

// A boot-loader frame: `body` followed by the byte that makes all of it add
// up to 0 modulo 256.
inline Bytes WithSum(Bytes body) { return testsupport::WithBootSum(std::move(body)); }
// A block write of the first `n` bytes of `data` (at most 128) to `address`.
inline Bytes WriteBlockRequest(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    Bytes frame{0x40, 'F', static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                static_cast<std::uint8_t>(n)};
    frame.resize(5 + 128, 0xFF);
    std::copy(data, data + std::min<std::size_t>(n, 128), frame.begin() + 5);
    return WithSum(frame);
}
inline const Bytes kPingRequest{0x40, 'A', 0x7F};
inline const Bytes kIdentifyRequest{0x40, 'M', 0x00, 0x14, 0x80, 0xDF};
inline const Bytes kAppSumRequest{0x40, 'S', 0x6D};
inline const Bytes kStartRequest{0x40, 'R', 0x6E};

// The register values of a function 3/4 reply, or empty when it does not
// answer `request`.
inline std::vector<std::uint16_t> Values(const Bytes& reply, const Bytes& request) {
    if (!protocol::CheckReadAnswer(reply, request)) return {};
    std::vector<std::uint16_t> values(reply[2] / 2);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]);
    return values;
}

// Polls `condition` every 5 ms until it holds or `timeoutMs` passed.
template <typename F>
bool WaitUntil(F condition, int timeoutMs = 3000) {
    const std::int64_t end = NowMs() + timeoutMs;
    while (!condition()) {
        if (NowMs() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A child process with pipes on its standard streams, started through
// support/child_end.h. Ended by its own PID (its process handle on Windows)
// only; a child still running when the wrapper goes is killed. On Windows
// it runs in a process group of its own, so that a stop request (the
// console's Ctrl-Break) reaches it alone.
class Child {
public:
#ifdef _WIN32
    using Process = HANDLE;
    using Stream = HANDLE;
    static constexpr Stream kNoStream = nullptr;
#else
    using Process = pid_t;
    using Stream = int;
    static constexpr Stream kNoStream = -1;
#endif

    Child() = default;
    ~Child() {
        if (Running()) testsupport::EndChild(process_, SIGKILL, 5000);
        for (Stream s : {in_, out_, err_}) Close(s);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // `program` as built: on Windows with or without its ".exe".
    bool Spawn(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
        HANDLE in[2] = {}, out[2] = {}, err[2] = {};
        if (!CreatePipe(&in[0], &in[1], nullptr, 0) || !CreatePipe(&out[0], &out[1], nullptr, 0) ||
            !CreatePipe(&err[0], &err[1], nullptr, 0)) {
            for (HANDLE h : {in[0], in[1], out[0], out[1], err[0], err[1]}) Close(h);
            return false;
        }
        const bool named = program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
        process_ = testsupport::StartChild(named ? program : program + ".exe", args, in[0], out[1], err[1], true);
#else
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return false;
        process_ = testsupport::StartChild(program, args, in[0], out[1], err[1]);
#endif
        Close(in[0]);
        Close(out[1]);
        Close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        return Running();
    }

    Process Pid() const { return process_; }

    // One line of standard output (without its line end), or "" after
    // `timeoutMs` or at its end.
    std::string ReadLine(int timeoutMs = 5000) { return Line(out_, outBuffer_, timeoutMs); }
    std::string ReadErrLine(int timeoutMs = 5000) { return Line(err_, errBuffer_, timeoutMs); }
    // Everything on standard output/error until it ends or `timeoutMs`.
    std::string ReadAllOut(int timeoutMs = 5000) { return All(out_, outBuffer_, timeoutMs); }
    std::string ReadAllErr(int timeoutMs = 5000) { return All(err_, errBuffer_, timeoutMs); }

    bool WriteIn(const std::string& text) const {
#ifdef _WIN32
        DWORD n = 0;
        return in_ && WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
#else
        return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
    }
    void CloseIn() {
        Close(in_);
        in_ = kNoStream;
    }

    // On Windows SIGINT and SIGTERM are the console's stop request there
    // (Ctrl-Break), and SIGKILL is TerminateProcess.
    bool Signal(int sig) const {
        if (!Running()) return false;
#ifdef _WIN32
        if (sig == SIGKILL) return TerminateProcess(process_, 128 + SIGKILL);
        return testsupport::SendStopRequest(process_);
#else
        return kill(process_, sig) == 0;
#endif
    }

    // The exit code once it ended within `timeoutMs`; -1 when it is still
    // running, -2 when it ended by a signal (on Windows: by TerminateProcess).
    int Wait(int timeoutMs = 5000) {
        if (!Running()) return -1;
        const std::optional<int> status = testsupport::WaitForEnd(process_, static_cast<std::uint32_t>(timeoutMs));
        if (!status) return -1;
#ifdef _WIN32
        CloseHandle(process_);
        process_ = nullptr;
        return *status == 128 + SIGKILL ? -2 : *status;
#else
        process_ = -1;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -2;
#endif
    }

private:
#ifdef _WIN32
    bool Running() const { return process_ != nullptr; }
    static void Close(HANDLE h) {
        if (h) CloseHandle(h);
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
#else
    bool Running() const { return process_ > 0; }
    static void Close(int fd) {
        if (fd >= 0) close(fd);
    }
    // False at the end of the stream or on time-out.
    static bool Fill(int fd, std::string& buffer, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[1024];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
#endif

    static std::string Line(Stream from, std::string& buffer, int timeoutMs) {
        const std::int64_t end = NowMs() + timeoutMs;
        for (;;) {
            const std::size_t eol = buffer.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer.substr(0, eol);
#ifdef _WIN32
                if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
                buffer.erase(0, eol + 1);
                return line;
            }
            const std::int64_t left = end - NowMs();
            if (left <= 0 || !Fill(from, buffer, static_cast<int>(left))) return "";
        }
    }
    static std::string All(Stream from, std::string& buffer, int timeoutMs) {
        const std::int64_t end = NowMs() + timeoutMs;
        for (std::int64_t left; (left = end - NowMs()) > 0;)
            if (!Fill(from, buffer, static_cast<int>(left))) break;
        std::string all;
        all.swap(buffer);
#ifdef _WIN32
        return testsupport::AsLines(all);
#else
        return all;
#endif
    }

#ifdef _WIN32
    Process process_ = nullptr;
#else
    Process process_ = -1;
#endif
    Stream in_ = kNoStream;
    Stream out_ = kNoStream;
    Stream err_ = kNoStream;
    std::string outBuffer_;
    std::string errBuffer_;
};

}  // namespace simtest
