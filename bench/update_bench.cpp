// A full firmware update (27648 bytes, the whole application area, 216 blocks
// of 128) through the updater's thread into the stand-in controller's boot
// loader: once over loopback TCP with nothing holding the bytes back, and
// once over a pseudo-terminal whose bytes a relay paces at 19200 baud in both
// directions (10 bits a byte, as on the RS-485 line). Each time is printed
// beside the wire-time limit: the time the line alone needs for every byte of
// every request and reply. Usage: update_bench [--rows]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_folders.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "firmware/package.h"
#include "updater/updater_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImageSize = firmware::ApplicationAreaSize;
constexpr std::uint32_t kBlocks = kImageSize / protocol::kMaxBlock;
constexpr std::uint32_t kWireBytes = kBlocks * (protocol::kWriteBlockRequestLength + protocol::kWriteBlockReplyLength);
constexpr std::uint32_t kBaud = 19200;
constexpr int kComNumber = 251;

double WireSeconds() { return kWireBytes * 10.0 / kBaud; }

class TimingView : public updater::IUpdaterView {
public:
    void ShowStatus(transport::LinkStatus s) override { status = s; }
    void ShowInfo(bool ok, const protocol::DeviceRecord&) override { infos += ok; }
    void DeviceLost() override {}
    void StartProgress(const std::string&, int) override { started = Clock::now(); }
    void SetProgress(int) override {}
    void ShowResult(const std::string& text, bool) override {
        ended = Clock::now();
        result = text;
    }
    void AddDebugText(const std::string& text) override { texts.push_back(text); }
    transport::LinkStatus status = transport::LinkStatus::kNone;
    int infos = 0;
    std::vector<std::string> texts;
    Clock::time_point started, ended;
    std::string result;
};

// Passes bytes between the pseudo-terminal's master (the updater's side) and
// a TCP connection to the controller, each byte leaving one byte time after
// the one before it in the same direction, and never before it arrived.
class PacedLine {
public:
    PacedLine(int master, int socket, std::uint32_t baud)
        : master_(master), socket_(socket), byteTime_(std::chrono::nanoseconds(10'000'000'000LL / baud)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~PacedLine() {
        stop_ = true;
        thread_.join();
    }

private:
    struct Direction {
        int from, to;
        std::deque<std::pair<Clock::time_point, std::uint8_t>> queue;
        Clock::time_point lineFree{};
    };

    void Take(Direction& d) {
        std::uint8_t buf[512];
        const ssize_t n = ::read(d.from, buf, sizeof buf);
        const Clock::time_point now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            d.lineFree = std::max(d.lineFree, now) + byteTime_;
            d.queue.emplace_back(d.lineFree, buf[i]);
        }
    }
    void SendDue(Direction& d) {
        const Clock::time_point now = Clock::now();
        while (!d.queue.empty() && d.queue.front().first <= now) {
            if (::write(d.to, &d.queue.front().second, 1) != 1) return;
            d.queue.pop_front();
        }
    }
    void Run() {
        Direction up{master_, socket_, {}, {}}, down{socket_, master_, {}, {}};
        while (!stop_) {
            int wait = 20;
            for (const Direction* d : {&up, &down}) {
                if (d->queue.empty()) continue;
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(d->queue.front().first -
                                                                                       Clock::now());
                wait = std::min<int>(wait, left.count() <= 0 ? 0 : static_cast<int>((left.count() + 999) / 1000));
            }
            pollfd fds[2] = {{master_, POLLIN, 0}, {socket_, POLLIN, 0}};
            if (::poll(fds, 2, wait) > 0) {
                if (fds[0].revents & POLLIN) Take(up);
                if (fds[1].revents & POLLIN) Take(down);
            }
            SendDue(up);
            SendDue(down);
        }
    }

    int master_, socket_;
    std::chrono::nanoseconds byteTime_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    bool ok = false;
    double seconds = 0;
    std::string why;
};

Outcome RunUpdate(std::uint32_t baud) {
    Outcome outcome;
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kTcp;
    config.bootLoader = true;
    sim::Simulator controller(config);
    if (!controller.Start()) {
        outcome.why = controller.LastError();
        return outcome;
    }

    transport::LinkSettings params;
    params.timeout = 500;
    std::unique_ptr<PacedLine> line;
    int master = -1, socket = -1;
    std::string config_dir;
    if (baud == 0) {
        params.type = transport::LinkSettings::kTcp;
        params.tcpAddress = "127.0.0.1";
        params.tcpPort = controller.TcpPort();
    } else {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            outcome.why = "no pseudo-terminal";
            return outcome;
        }
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        int error = 0;
        socket = platform::OpenTcpSocket(error);
        // Each paced byte leaves at once: with Nagle's coalescing, a byte
        // would wait for the controller's delayed acknowledgement, long
        // enough to look like the silence that ends a frame.
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        platform::StartConnect(socket, {platform::kLoopbackHost, controller.TcpPort()}, error);
        pollfd p{socket, POLLOUT, 0};
        ::poll(&p, 1, 2000);
        // The COM number points at the terminal through an alias in a private folder.
        config_dir = std::filesystem::temp_directory_path() / ("update-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(config_dir + "/brenvolt/ports");
        std::filesystem::create_symlink(name, config_dir + "/brenvolt/ports/COM" + std::to_string(kComNumber));
        platform::FolderRoots roots;
        roots.userConfigHome = config_dir;
        platform::SetFolderRootsForTest(roots);
        params.type = transport::LinkSettings::kCom;
        params.comPort = kComNumber;
        line = std::make_unique<PacedLine>(master, socket, baud);
    }

    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = kImageSize});
    const std::vector<std::uint8_t> wire = firmware::ImageForBootLoader(image);
    platform::SyncQueue queue;
    TimingView view;
    {
        updater::UpdaterThread thread(&view, params, &queue);
        thread.localInterface = "127.0.0.1";
        thread.logDir = std::filesystem::temp_directory_path().string() + "/";
        thread.Start();
        if (!queue.ServeUntil([&] { return view.status == transport::LinkStatus::kConnected && view.infos > 0; }, 15000)) {
            outcome.why = "no boot loader answered";
        } else if (!thread.QueueUpdate(wire.data(), static_cast<std::uint32_t>(wire.size()))) {
            outcome.why = "the update was refused";
        } else if (!queue.ServeUntil([&] { return !view.result.empty(); }, 120000)) {
            outcome.why = "the update did not end";
        } else {
            // The whole area was written, so the flash must be the image.
            outcome.ok = view.result.rfind("Обновление ПО выполнено успешно ...", 0) == 0 &&
                         controller.FlashImage() == image;
            outcome.seconds = std::chrono::duration<double>(view.ended - view.started).count();
            if (!outcome.ok) {
                outcome.why = view.result;
                for (const std::string& text : view.texts) outcome.why += " / " + text;
            }
        }
        thread.TerminateAndWait();
    }
    line.reset();
    if (master >= 0) ::close(master);
    if (socket >= 0) {
        int error = 0;
        platform::CloseSocket(socket, error);
    }
    if (!config_dir.empty()) {
        platform::ClearFolderRootsForTest();
        std::filesystem::remove_all(config_dir);
    }
    return outcome;
}

// Three decimals, or two significant digits for a ratio far below 1.
std::string RatioText(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, ratio < 0.01 ? "%.2g" : "%.3f", ratio);
    return text;
}

void Print(bool rows, const char* name, const Outcome& o) {
    if (rows) {
        if (o.ok)
            std::printf("row|Update of %u bytes, %s|%.3f s = %s x the wire-time limit|limit %.2f s: %u bytes at "
                        "19200 baud\n",
                        kImageSize, name, o.seconds, RatioText(o.seconds / WireSeconds()).c_str(), WireSeconds(), kWireBytes);
        else
            std::printf("row|Update of %u bytes, %s|n/a|%s\n", kImageSize, name, o.why.c_str());
        return;
    }
    if (o.ok)
        std::printf("%-34s %8.3f s   %s x the wire-time limit (%.2f s)\n", name, o.seconds,
                    RatioText(o.seconds / WireSeconds()).c_str(), WireSeconds());
    else
        std::printf("%-34s failed: %s\n", name, o.why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const bool rows = argc > 1 && std::string(argv[1]) == "--rows";
    if (!rows)
        std::printf("Update of %u bytes in %u blocks; on the wire %u bytes, %.2f s at 19200 baud.\n\n", kImageSize,
                    kBlocks, kWireBytes, WireSeconds());
    const Outcome unpaced = RunUpdate(0);
    Print(rows, "unpaced (loopback TCP)", unpaced);
    const Outcome paced = RunUpdate(kBaud);
    Print(rows, "19200 baud (paced pty)", paced);
    return unpaced.ok && paced.ok ? 0 : 1;
}
