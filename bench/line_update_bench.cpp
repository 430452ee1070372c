// A full firmware update (27648 bytes, 216 blocks of 128) of three stand-in
// controllers on one line (1, 5, 9) with the line sequence brenvoltctl flash
// --addresses runs, the stand-in pacing its line at 19200 baud (10 bits a
// byte, requests and replies). The time is printed beside three times the
// wire time of one controller's update: every byte of every frame its
// sequence puts on the line (reads, pings, restart, record, blocks,
// checksum, start, version read back). Usage: line_update_bench [--rows]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/package.h"
#include "firmware/update_plan.h"
#include "protocol/boot_frames.h"
#include "protocol/modbus_frames.h"
#include "protocol/register_map.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"
#include "transport/device_link.h"
#include "updater/line_update.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBaud = 19200;
constexpr std::uint32_t kImageSize = firmware::ApplicationAreaSize;
constexpr std::uint32_t kBlocks = kImageSize / protocol::kMaxBlock;
// A silent ping costs this much: the reply time-out of the run.
constexpr std::int32_t kTimeoutMs = 150;

// One controller's sequence as the wire carries it when all goes well.
struct WireBytes {
    std::uint32_t reads = 2 * (protocol::kReadRequestLength + protocol::ReadReplyLength(protocol::kStateRegCount)) +
                          protocol::kReadRequestLength + protocol::ReadReplyLength(protocol::kSetupRegCount);
    std::uint32_t pings = 2 * protocol::kSimpleRequestLength +                           // the line is free
                          protocol::kSimpleRequestLength + protocol::kSimpleReplyLength;  // its boot loader is up
    std::uint32_t restart = 2 * protocol::kWriteSingleLength;
    std::uint32_t record = protocol::kIdentifyRequestLength + protocol::kIdentifyReplyLength;
    std::uint32_t blocks = kBlocks * (protocol::kWriteBlockRequestLength + protocol::kWriteBlockReplyLength);
    std::uint32_t check = protocol::kSimpleRequestLength + protocol::kAppSumReplyLength +
                          protocol::kSimpleRequestLength + protocol::kSimpleReplyLength;
    std::uint32_t Total() const { return reads + pings + restart + record + blocks + check; }
};

double Seconds(std::uint32_t bytes) { return bytes * 10.0 / kBaud; }

struct Outcome {
    bool ok = false;
    double seconds = 0;
    std::vector<double> each;  // per controller
    std::string why;
};

Outcome Run() {
    Outcome outcome;
    testsupport::TempDir dir;
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = kImageSize, .version = 0x0205});
    dir.write("full.fenk", testsupport::PackageBytes(image));
    const firmware::UpdatePlan plan = firmware::PlanUpdate(dir.file("full.fenk"));
    if (!plan.Ok()) {
        outcome.why = plan.error;
        return outcome;
    }
    sim::SimulatorConfig config;
    config.kind = sim::SimulatorConfig::Kind::kTcp;
    config.address = 1;
    config.moreAddresses = {5, 9};
    config.baud = kBaud;
    sim::Simulator controller(config);
    if (!controller.Start()) {
        outcome.why = controller.LastError();
        return outcome;
    }
    transport::DeviceLink link("127.0.0.1", controller.TcpPort());
    link.timeout = kTimeoutMs;
    if (!link.Open()) {
        outcome.why = "cannot connect to the stand-in controller";
        return outcome;
    }
    Clock::time_point began;
    updater::LineUpdateHooks hooks;
    hooks.controllerStarts = [&](std::size_t, std::uint8_t) { began = Clock::now(); };
    hooks.controllerDone = [&](std::size_t, const updater::ControllerUpdateResult&) {
        outcome.each.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    };
    const Clock::time_point start = Clock::now();
    const updater::LineUpdateReport report = updater::UpdateLine(link, plan, {1, 5, 9}, {}, hooks);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.ok = report.AllOnPackageVersion();
    for (const updater::ControllerUpdateResult& r : report.controllers) {
        if (r.outcome != updater::UpdateOutcome::kUpdated) outcome.ok = false;
        if (!r.OnPackageVersion()) outcome.why += std::to_string(r.address) + ": " + r.text + "; ";
    }
    for (std::size_t unit = 0; unit < 3; ++unit)
        if (controller.FlashImage(unit) != image) {
            outcome.ok = false;
            outcome.why += "unit " + std::to_string(unit) + " holds another image; ";
        }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    const bool rows = argc > 1 && std::string(argv[1]) == "--rows";
    const WireBytes wire;
    const double single = Seconds(wire.Total());
    const double limit = 3 * single;
    if (!rows)
        std::printf("Three controllers, %u bytes each in %u blocks, at %u baud, reply time-out %d ms.\n"
                    "One controller's wire time: %u bytes, %.2f s (blocks alone %u bytes, %.2f s).\n\n",
                    kImageSize, kBlocks, kBaud, kTimeoutMs, wire.Total(), single, wire.blocks, Seconds(wire.blocks));
    const Outcome o = Run();
    if (rows) {
        if (o.ok)
            std::printf("row|Update of 3 controllers of a line, 19200 baud|%.3f s = %.3f x 3 x one's wire time|"
                        "3 x %.2f s: %u bytes at 19200 baud\n",
                        o.seconds, o.seconds / limit, single, wire.Total());
        else
            std::printf("row|Update of 3 controllers of a line, 19200 baud|n/a|%s\n", o.why.c_str());
        return o.ok ? 0 : 1;
    }
    if (!o.ok) {
        std::printf("failed: %s\n", o.why.c_str());
        return 1;
    }
    std::printf("%-36s %8.3f s\n", "three controllers, measured", o.seconds);
    std::printf("%-36s %8.3f s\n", "three times one's wire time", limit);
    std::printf("%-36s %8.3f\n", "ratio", o.seconds / limit);
    for (std::size_t i = 0; i < o.each.size(); ++i)
        std::printf("  controller %zu: %.3f s (%.3f x its wire time)\n", i + 1, o.each[i], o.each[i] / single);
    return 0;
}
