// The bus scan of brenvoltctl scan and brenvolt-bridge --scan-line over a
// whole line (addresses 1 to 247) against the stand-in controller paced at
// 19200 baud on loopback TCP, three controllers at 1, 5 and 9, with the
// scan's default wait. Beside the time, the floor the wait sets: every silent
// address costs one whole wait, every controller its two state reads and
// its settings read on the wire. Usage: scan_bench [--rows]
#include <chrono>
#include <cstdio>
#include <cstring>

#include "protocol/modbus_frames.h"
#include "protocol/register_map.h"
#include "sim/simulator.h"
#include "device/bus_scan.h"

namespace {

constexpr std::uint32_t kBaud = 19200;
constexpr int kFirst = 1;
constexpr int kLast = 247;

double WireMs(std::size_t bytes) { return static_cast<double>(bytes) * 10 * 1000 / kBaud; }

}  // namespace

int main(int argc, char** argv) {
    const bool rowsOnly = argc > 1 && std::strcmp(argv[1], "--rows") == 0;
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kTcp;
    config.address = 1;
    config.moreAddresses = {5, 9};
    config.baud = kBaud;
    sim::Simulator line(config);
    if (!line.Start()) {
        std::fprintf(stderr, "scan_bench: the stand-in controller did not start: %s\n", line.LastError().c_str());
        return 1;
    }
    transport::LinkSettings params;
    params.type = transport::LinkSettings::kTcp;
    params.tcpAddress = "127.0.0.1";
    params.tcpPort = line.TcpPort();
    const auto link = device::MakeScanLink(params, std::nullopt, "0.0.0.0");
    if (!link->Open()) {
        std::fprintf(stderr, "scan_bench: cannot connect to the stand-in controller\n");
        return 1;
    }
    int found = 0;
    int at = 0;
    const auto start = std::chrono::steady_clock::now();
    const device::ScanEnd end = device::ScanAddresses(
        *link, kFirst, kLast, nullptr, nullptr, [&](const device::ScanFound&) { ++found; }, at);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (end != device::ScanEnd::kDone) {
        std::fprintf(stderr, "scan_bench: the scan ended at address %d\n", at);
        return 1;
    }
    const std::uint32_t waitMs = device::ScanReplyWaitMs(kBaud);
    const double stateRead = WireMs(protocol::kReadRequestLength + protocol::ReadReplyLength(protocol::kStateRegCount));
    const double setupRead = WireMs(protocol::kReadRequestLength + protocol::ReadReplyLength(protocol::kSetupRegCount));
    const double floorMs = (kLast - kFirst + 1 - found) * static_cast<double>(waitMs) + found * (2 * stateRead + setupRead);
    if (rowsOnly) {
        std::printf("row|Bus scan 1..247, 3 controllers, 19200 baud (default wait %u ms)|%.1f s, %d found"
                    "|floor of the wait and the wire %.1f s, ratio %.2f\n",
                    waitMs, ms / 1000, found, floorMs / 1000, ms / floorMs);
        return 0;
    }
    std::printf("Bus scan of addresses %d..%d at %u baud, controllers at 1, 5 and 9:\n"
                "  default wait per address  %u ms (a state read alone is %.1f ms on the wire)\n"
                "  found                     %d\n"
                "  time                      %.1f s\n"
                "  floor (silent addresses' waits + the found ones' reads on the wire)  %.1f s, ratio %.2f\n",
                kFirst, kLast, kBaud, waitMs, stateRead, found, ms / 1000, floorMs / 1000, ms / floorMs);
    return 0;
}
