// The fixture of the brenvoltctl program tests: a private HOME for the
// monitor's saved settings, the stand-in controller over loopback TCP or a
// pseudo-terminal reached through a COM alias, and brenvoltctl run on it.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/state_model.h"
#include "platform/decimal_separator.h"
#include "platform/tick.h"
#include "sim/simulator.h"
#include "support/firmware_image.h"
#include "support/json_value.h"
#include "support/line_client.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "tools/brenvoltctl.h"
#include "tools/brenvoltctl_format.h"
#include "tools/standard_output.h"

namespace ctltest {

using simtest::Child;
using testsupport::JsonReader;
using testsupport::JsonValue;
using namespace protocol;

// Path of the built program; SetUp asserts that it exists, so a missing build fails each test with
// that message instead of a failed spawn.
const std::string kCtl = BRENVOLT_BINARY_DIR "/tools/brenvoltctl";
// In pseudo-terminal mode StartSim puts the simulator's link at ConfigHome/brenvolt/ports/COM7 and
// passes "--com 7", so the program reaches the pseudo-terminal through that alias inside the
// private config folder.
constexpr int kComPort = 7;

// Holds the exit status as Child::Wait returns it (-1 until set), both output streams, and the
// time from spawn to the end of Wait.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
    std::uint32_t ms = 0;
};

// A parse failure is a non-fatal expectation naming the line, and the default JsonValue is
// returned so the test can go on checking.
inline JsonValue Json(const std::string& line) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(line, v, error)) << error << " in: " << line;
    return v;
}

// Every line of `text` read by Python's own JSON reader, when there is one.
inline bool PythonAccepts(const std::string& text) {
    // Without python3 the check passes, so the tests still run on machines that lack it.
    if (!std::filesystem::exists("/usr/bin/python3")) return true;
    Child python;
    // The script parses each line of standard input; a failed spawn, a non-zero exit or no end
    // within 10 s gives false.
    if (!python.Spawn("/usr/bin/python3",
                      {"-c", "import json,sys\nfor l in sys.stdin: json.loads(l)"}))
        return false;
    python.WriteIn(text);
    python.CloseIn();
    return python.Wait(10000) == 0;
}

// Points HOME and the XDG folders at a fresh folder for the test (and for the
// programs it starts), and puts the old values back afterwards.
class PrivateHome {
public:
    // Each value is saved before it is overwritten; nullopt marks an unset variable, so the
    // destructor unsets it rather than setting it to an empty string.
    PrivateHome() {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", dir_.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_.path() + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
    }
    ~PrivateHome() {
        // saved_ was filled in the order of kNames, so index i restores the variable it was taken
        // from.
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    std::string DataHome() const { return dir_.path() + "/data"; }
    std::string ConfigHome() const { return dir_.path() + "/config"; }
    std::string Path(const std::string& name) const { return dir_.file(name); }
    void Write(const std::string& name, const std::string& bytes) const { dir_.write(name, bytes); }
    std::string Read(const std::string& name) const { return dir_.read(name); }

private:
    static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    testsupport::TempDir dir_;
    std::vector<std::optional<std::string>> saved_;
};

class CtlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(std::filesystem::exists(kCtl)) << kCtl << " is not built"; }

    // The kind in `config` is always overwritten from `tcp`. This must run before Run, because it
    // fills `link`; a second call replaces and destroys the previous simulator.
    sim::Simulator& StartSim(sim::SimulatorConfig config = {}, bool tcp = true) {
        config.kind = tcp ? sim::SimulatorConfig::Kind::kTcp : sim::SimulatorConfig::Kind::kPty;
        if (!tcp) {
            std::filesystem::create_directories(home.ConfigHome() + "/brenvolt/ports");
            config.linkPath = home.ConfigHome() + "/brenvolt/ports/COM" + std::to_string(kComPort);
        }
        controller = std::make_unique<sim::Simulator>(std::move(config));
        // EXPECT rather than ASSERT, so the reference is returned even when the simulator fails to
        // start.
        EXPECT_TRUE(controller->Start()) << controller->LastError();
        link = tcp ? std::vector<std::string>{"--tcp", "127.0.0.1:" + std::to_string(controller->TcpPort())}
                   : std::vector<std::string>{"--com", std::to_string(kComPort)};
        return *controller;
    }

    // The fault text is checked by faults.Add, and a rejected text becomes a non-fatal failure.
    static sim::SimulatorConfig InBootLoader(const char* fault = nullptr) {
        sim::SimulatorConfig c;
        c.bootLoader = true;
        std::string error;
        if (fault) {
            EXPECT_TRUE(c.faults.Add(fault, error)) << error;
        }
        return c;
    }
    // Reuses InBootLoader only to parse the fault, then clears bootLoader, so the application
    // itself runs with that fault.
    static sim::SimulatorConfig WithFault(const char* fault) {
        sim::SimulatorConfig c = InBootLoader(fault);
        c.bootLoader = false;
        return c;
    }

    // Runs brenvoltctl with `args` (after the link options when `withLink`).
    Result Run(std::vector<std::string> args, bool withLink = true, int limitMs = 30000) {
        // The link options go before the caller's arguments, so they come ahead of the command.
        if (withLink) args.insert(args.begin(), link.begin(), link.end());
        Result r;
        Child child;
        const std::uint32_t start = platform::TickCount();
        EXPECT_TRUE(child.Spawn(kCtl, args));
        // Standard output is read with the full limit first; standard error then gets only 2 s
        // before Wait.
        r.out = child.ReadAllOut(limitMs);
        r.err = child.ReadAllErr(2000);
        r.status = child.Wait(limitMs);
        r.ms = platform::TicksSince(start);
        return r;
    }

    static std::string Describe(const Result& r) { return "status " + std::to_string(r.status) + "\n" + r.err; }

    // Declared before `controller`, so the simulator is destroyed first, while HOME still points
    // at the private folder.
    PrivateHome home;
    std::unique_ptr<sim::Simulator> controller;
    std::vector<std::string> link;
};

}  // namespace ctltest
