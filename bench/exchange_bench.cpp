// Round trips of the link's request/reply step (8 bytes out, 69 back, the size
// of a state poll) against a peer that answers at once, over a pseudo-terminal
// and over loopback TCP. Beside each, taking turns with it, the same round
// trip done with plain reads and writes on the descriptors, so the difference
// is what the link itself costs. Usage: exchange_bench [rounds] [--rows]
// With --rows it prints only the lines bench/run puts into its table.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "transport/device_link.h"
#include "platform/data_folders.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRequest = 8;
constexpr std::size_t kReply = 69;
constexpr int kPort = 250;

struct Stats {
    double min, median, p99;
};

Stats Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us.front(), us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

bool rowsOnly = false;

void Print(const char* name, const Stats& s) {
    if (rowsOnly) return;
    std::printf("%-28s min %8.1f us   median %8.1f us   p99 %8.1f us\n", name, s.min, s.median, s.p99);
}

// One line of bench/run's table: the link's round trip, and the floor of
// plain descriptors beside it.
void Row(const char* line, const Stats& link, const Stats& raw) {
    if (!rowsOnly) {
        std::printf("%-28s median overhead %.1f us\n\n", line, link.median - raw.median);
        return;
    }
    std::printf("row|Exchange round trip, %s (8 bytes out, 69 back)|min %.0f / median %.0f / p99 %.0f us"
                "|plain descriptors, by turns: min %.0f / median %.0f / p99 %.0f us\n",
                line, link.min, link.median, link.p99, raw.min, raw.median, raw.p99);
}

// Reads exactly n bytes from a (possibly non-blocking) descriptor; false at
// end of stream, on an error or after 2 s without progress.
bool ReadAll(int fd, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return false;
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* buf, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd, buf + put, n - put);
        if (w > 0) put += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return true;
}

// The device: answers every 8-byte request with 69 bytes at once.
void Peer(int fd, std::atomic<bool>& stop) {
    std::uint8_t req[kRequest], rep[kReply];
    for (std::size_t i = 0; i < kReply; ++i) rep[i] = static_cast<std::uint8_t>(i);
    while (!stop) {
        if (!ReadAll(fd, req, kRequest)) return;
        if (!WriteAll(fd, rep, kReply)) return;
    }
}

// Both ways of making the round trip take turns in batches, so that both
// meet the same load on the machine (a figure taken a second later on a busy
// machine can differ several times over). The first batch of each warms up.
void TimeByTurns(int rounds, const std::function<bool()>& plain, const std::function<bool()>& viaLink,
                 Stats& plainStats, Stats& linkStats) {
    constexpr int kBatch = 50;
    std::vector<double> plainUs, linkUs;
    for (int done = -kBatch; done < rounds; done += kBatch) {
        for (auto [once, into] : {std::pair{&plain, &plainUs}, std::pair{&viaLink, &linkUs}}) {
            for (int i = 0; i < kBatch; ++i) {
                const auto t0 = Clock::now();
                if (!(*once)()) {
                    std::fprintf(stderr, "a round trip failed\n");
                    std::exit(1);
                }
                if (done >= 0) into->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        }
    }
    plainStats = Summarise(plainUs);
    linkStats = Summarise(linkUs);
}

void BenchPty(int rounds) {
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);

    // The link on COMn, pointed at the same pseudo-terminal; the plain
    // descriptor from openpty stays open beside it, and one device answers
    // whichever asks.
    const std::string config = std::filesystem::temp_directory_path() / ("exchange-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(config + "/brenvolt/ports");
    std::filesystem::create_symlink(name, config + "/brenvolt/ports/COM" + std::to_string(kPort));
    platform::FolderRoots roots;
    roots.userConfigHome = config;
    platform::SetFolderRootsForTest(roots);
    {
        transport::DeviceLink link(kPort);
        link.timeout = 1000;
        if (!link.Open()) {
            std::fprintf(stderr, "cannot open %s\n", name);
            std::exit(1);
        }
        std::atomic<bool> stop{false};
        std::thread peer(Peer, master, std::ref(stop));
        std::uint8_t req[kRequest] = {1, 4, 0, 0, 0, 32, 0xF1, 0xD2}, rep[kReply];
        Stats raw{}, viaLink{};
        TimeByTurns(
            rounds, [&] { return WriteAll(slave, req, kRequest) && ReadAll(slave, rep, kReply); },
            [&] { return link.Exchange(req, kRequest, rep, kReply, 0); }, raw, viaLink);
        Print("pty, plain descriptors", raw);
        Print("pty, DeviceLink::Exchange", viaLink);
        Row("pty", viaLink, raw);
        stop = true;
        link.Close();
        ::close(slave);  // the peer's next read ends with the hang-up
        peer.join();
    }
    ::close(master);
    platform::ClearFolderRootsForTest();
    std::filesystem::remove_all(config);
}

void BenchTcp(int rounds) {
    int error = 0;
    platform::Ipv4Address bound;
    const int listener = platform::ListenTcp({platform::kLoopbackHost, 0}, 2, bound, error);
    if (listener < 0) return;
    std::uint8_t req[kRequest] = {1, 4, 0, 0, 0, 32, 0xF1, 0xD2}, rep[kReply];

    auto accept = [&] {
        platform::SocketReadiness ready;
        platform::PollSocket(listener, true, false, false, 2000, ready, error);
        return platform::AcceptSocket(listener, error);
    };

    // Two connections to two answering peers: a plain socket and the link.
    int client = platform::OpenTcpSocket(error);
    platform::StartConnect(client, {platform::kLoopbackHost, bound.port}, error);
    const int plainPeer = accept();
    pollfd p{client, POLLOUT, 0};
    ::poll(&p, 1, 2000);

    transport::DeviceLink link("127.0.0.1", bound.port);
    link.localInterface = "127.0.0.1";
    link.timeout = 1000;
    link.Open();
    const int linkPeer = accept();
    for (int i = 0; i < 2000 && !link.IsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> stop{false};
    std::thread peer1(Peer, plainPeer, std::ref(stop));
    std::thread peer2(Peer, linkPeer, std::ref(stop));
    Stats raw{}, viaLink{};
    TimeByTurns(
        rounds, [&] { return WriteAll(client, req, kRequest) && ReadAll(client, rep, kReply); },
        [&] { return link.Exchange(req, kRequest, rep, kReply, 0); }, raw, viaLink);
    Print("tcp, plain sockets", raw);
    Print("tcp, DeviceLink::Exchange", viaLink);
    Row("loopback TCP", viaLink, raw);
    stop = true;
    platform::CloseSocket(client, error);  // each peer's next read ends with the close
    link.Close();
    peer1.join();
    peer2.join();
    platform::CloseSocket(plainPeer, error);
    platform::CloseSocket(linkPeer, error);
    platform::CloseSocket(listener, error);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rows") rowsOnly = true;
        else rounds = std::max(100, std::atoi(argv[i]));
    }
    if (!rowsOnly)
        std::printf("Exchange round trips, %zu bytes out, %zu back, %d rounds; the peer answers at once.\n"
                    "At 19200 baud the wire alone would take %.1f ms.\n\n",
                    kRequest, kReply, rounds, (kRequest + kReply) * 10 * 1000.0 / 19200);
    BenchPty(rounds);
    BenchTcp(rounds);
    return 0;
}
