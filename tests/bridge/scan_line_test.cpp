// brenvolt-bridge --scan-line as a process against brenvolt-sim standing for
// three controllers on a line paced at the controllers' real speed: the
// config it writes, a scan that finds nothing, output that cannot be
// written, bad line options, and Ctrl-C in the middle of a long wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/bridge_config.h"
#include "platform/error_text.h"
#include "platform/host_name.h"
#include "platform/tick.h"
#include "support/line_client.h"
#include "support/program_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using simtest::Child;

// Both paths point into the build tree. The tests first check that each binary exists, so a
// missing build fails with its name.
const std::string kBridge = BRENVOLT_BINARY_DIR "/bridge/brenvolt-bridge";
const std::string kCtl = BRENVOLT_BINARY_DIR "/tools/brenvoltctl";

class ScanLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kBridge)) << kBridge << " is not built";
        // At 19,200 baud a state read alone is 40.1 ms on the wire.
        ASSERT_TRUE(sim.Start({"--tcp", "0", "--baud", "19200", "--address", "1,5,9", "--serial", "1000"}));
        where = sim.Line().substr(std::string("listening tcp ").size());
    }

    std::vector<std::string> Args(std::vector<std::string> extra) const {
        // Every run scans the simulator's line, so callers pass only the range, time-out and
        // output options.
        extra.insert(extra.begin(), {"--scan-line", "--tcp", where});
        return extra;
    }

    testsupport::TempDir dir;
    SimProcess sim;
    std::string where;  // 127.0.0.1:PORT
};

TEST_F(ScanLineTest, FindsEveryControllerAtTheLinesSpeedAndLeavesTheClientIdToTheHost) {
    const std::string out = dir.file("scanned.ini");
    const testsupport::ProgramRun run =
        testsupport::RunProgramTo(kBridge, Args({"--from", "1", "--to", "10", "-o", out}), testsupport::StdOut::kFile,
                                  60000);
    ASSERT_EQ(run.status, 0) << run.err;
    bridge::BridgeConfig config;
    std::string error;
    ASSERT_TRUE(bridge::LoadBridgeConfig(out, config, error)) << error << "\n" << dir.read("scanned.ini");
    ASSERT_EQ(config.lines.size(), 1u);
    std::vector<int> addresses;
    for (const bridge::ControllerConfig& c : config.lines[0].controllers) addresses.push_back(c.address);
    EXPECT_EQ(addresses, (std::vector<int>{1, 5, 9})) << run.err;
    // This guards the index read on the next line.
    ASSERT_GE(addresses.size(), 2u);
    EXPECT_EQ(config.lines[0].controllers[1].name, "Brenvolt 1001");
    EXPECT_EQ(config.lines[0].port.type, transport::LinkSettings::kTcp);
    // A fixed id would clash when the file is copied to a second bridge.
    EXPECT_EQ(config.broker.clientId, bridge::DefaultClientId(platform::HostName())) << dir.read("scanned.ini");
}

TEST_F(ScanLineTest, NothingFoundOrNothingWrittenFailsWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        testsupport::StdOut sink;
        std::string says;
    };
    // A FIFO exists as a path but is not a regular file, so the scan must refuse to write to it.
    ASSERT_EQ(mkfifo(dir.file("fifo1").c_str(), 0644), 0);
    // The first range holds no controller. The other three find address 1 but cannot write the
    // result: standard output is a full device, -o names a FIFO, or -o names a directory.
    const Case cases[] = {
        {{"--from", "2", "--to", "4"}, testsupport::StdOut::kFile, "Controllers found: 0"},
        {{"--from", "1", "--to", "1"}, testsupport::StdOut::kFullDevice,
         "cannot write to standard output: " + platform::SystemErrorText(ENOSPC)},
        {{"--from", "1", "--to", "1", "-o", dir.file("fifo1")}, testsupport::StdOut::kFile,
         "cannot write " + dir.file("fifo1") + ": not a regular file"},
        {{"--from", "1", "--to", "1", "-o", dir.path()}, testsupport::StdOut::kFile,
         "cannot write " + dir.path() + ": " + platform::SystemErrorText(EISDIR)},
    };
    for (const Case& c : cases) {
        const testsupport::ProgramRun run = testsupport::RunProgramTo(kBridge, Args(c.args), c.sink, 30000);
        EXPECT_EQ(run.status, 1) << c.says << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Where writing failed, the found-count summary must be absent. The first case writes to a
        // file with four arguments, so it skips this check; it is the one expected to say
        // "Controllers found: 0".
        if (c.sink != testsupport::StdOut::kFile || c.args.size() > 4) {
            EXPECT_EQ(run.err.find("Controllers found"), std::string::npos) << "said as if written:\n" << run.err;
        }
    }
}

// The line options are brenvoltctl scan's: a bad one is refused with status
// 2 and the very words brenvoltctl uses, before any link is opened.
TEST(ScanLineOptionsTest, BadLineOptionsAreRefusedInBrenvoltctlsWords) {
    ASSERT_TRUE(std::filesystem::exists(kBridge)) << kBridge << " is not built";
    ASSERT_TRUE(std::filesystem::exists(kCtl)) << kCtl << " is not built";
    // This returns the first line of the error without the program prefix. An error without the
    // prefix returns text that cannot match the other program's.
    const auto complaint = [](const std::string& err, const std::string& program) {
        const std::string prefix = program + ": ";
        // rfind at position 0 tests whether err starts with the prefix.
        if (err.rfind(prefix, 0) != 0) return "not from " + program + ": " + err;
        return err.substr(prefix.size(), err.find('\n') - prefix.size());
    };
    // The cases cover a bad value, two links at once, a missing value, a reversed range and a
    // stray argument.
    const std::vector<std::vector<std::string>> cases = {
        {"--com", "0"},
        {"--tcp", "a:b:c"},
        {"--tcp=:502"},
        {"--tcp", "gw:0"},
        {"--timeout", "9"},
        {"--from", "248"},
        {"--com", "1", "--tcp", "gw"},
        {"--tcp", "gw", "--from", "9", "--to", "3"},
        {"--tcp", "gw", "--timeout"},
        {"--tcp", "gw", "--to", "--from", "2"},
        {"--tcp", "gw", "extra"},
    };
    for (const std::vector<std::string>& line : cases) {
        // The same option list follows --scan-line for the bridge and scan for brenvoltctl.
        std::vector<std::string> bridgeArgs{"--scan-line"};
        bridgeArgs.insert(bridgeArgs.end(), line.begin(), line.end());
        std::vector<std::string> ctlArgs{"scan"};
        ctlArgs.insert(ctlArgs.end(), line.begin(), line.end());
        const testsupport::ProgramRun bridge = testsupport::RunProgramTo(kBridge, bridgeArgs);
        const testsupport::ProgramRun ctl = testsupport::RunProgramTo(kCtl, ctlArgs);
        EXPECT_EQ(bridge.status, 2) << line[0] << "\n" << bridge.err;
        EXPECT_EQ(ctl.status, 2) << line[0] << "\n" << ctl.err;
        EXPECT_EQ(complaint(bridge.err, "brenvolt-bridge"), complaint(ctl.err, "brenvoltctl")) << line[0];
    }
    // What brenvoltctl alone takes is no line option of the bridge.
    const testsupport::ProgramRun slave = testsupport::RunProgramTo(kBridge, {"--scan-line", "--tcp", "gw", "--slave", "3"});
    EXPECT_EQ(slave.status, 2);
    EXPECT_NE(slave.err.find("unknown option --slave"), std::string::npos) << slave.err;
}

TEST_F(ScanLineTest, CtrlCStopsAtOnceInTheMiddleOfAnAddress) {
    // No controller at 2..4: each waits out the whole time-out.
    Child scan;
    ASSERT_TRUE(scan.Spawn(kBridge, Args({"--from", "2", "--to", "4", "--timeout", "5000"})));
    const std::string started = scan.ReadErrLine(10000);
    ASSERT_NE(started.find("Scanning"), std::string::npos) << started;
    // This lets the scan reach its wait on address 2 before the signal is sent.
    platform::SleepMs(300);
    ASSERT_TRUE(scan.Signal(SIGINT));
    const std::uint32_t signalled = platform::TickCount();
    // 130 is 128 plus SIGINT's number 2, the usual exit status for an end by Ctrl-C.
    EXPECT_EQ(scan.Wait(10000), 130);
    EXPECT_LT(platform::TicksSince(signalled), testsupport::kEndAfterSignalMs);
    // The bridge reports the interruption on standard error before it ends.
    EXPECT_NE(scan.ReadAllErr(1000).find("brenvolt-bridge: interrupted"), std::string::npos);
}

}  // namespace
