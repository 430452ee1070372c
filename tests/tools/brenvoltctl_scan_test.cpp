// brenvoltctl scan as a process against brenvolt-sim standing for three
// controllers on one loopback TCP line: exactly those addresses are found with
// their serial numbers and firmware, a range, an empty range, Ctrl-C, and the
// same line paced at the controllers' real speed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/json_value.h"
#include "support/line_client.h"
#include "support/temp_dir.h"

namespace {

using simtest::Child;
using testsupport::JsonReader;
using testsupport::JsonValue;

const std::string kCtl = BRENVOLT_BINARY_DIR "/tools/brenvoltctl";
const std::string kSim = BRENVOLT_BINARY_DIR "/sim/brenvolt-sim";

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kCtl)) << kCtl << " is not built";
        ASSERT_TRUE(std::filesystem::exists(kSim)) << kSim << " is not built";
        // No saved monitor settings of the machine's user get in the way.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
        std::vector<std::string> args{"--tcp", "0", "--address", "1,5,9", "--serial", "1000"};
        args.insert(args.end(), simOptions.begin(), simOptions.end());
        ASSERT_TRUE(line.Spawn(kSim, args));
        const std::string ready = line.ReadLine(5000);
        const std::string prefix = "listening tcp ";
        ASSERT_EQ(ready.rfind(prefix, 0), 0u) << ready << line.ReadAllErr(200);
        where = ready.substr(prefix.size());
    }
    void TearDown() override {
        line.Signal(SIGTERM);
        line.Wait(5000);
    }

    // Runs a scan on the line with `args` after the command.
    Child& Spawn(Child& child, std::vector<std::string> args) {
        args.insert(args.begin(), {"--tcp", where, "scan"});
        EXPECT_TRUE(child.Spawn(kCtl, args));
        return child;
    }

    std::vector<std::string> simOptions;  // beside the line and its controllers
    testsupport::TempDir home;
    Child line;
    std::string where;  // 127.0.0.1:PORT
};

JsonValue Json(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(text, v, error)) << error << " in: " << text;
    return v;
}

TEST_F(ScanTest, TheWholeRangeFindsExactlyTheThreeControllers) {
    Child child;
    const std::uint32_t start = platform::TickCount();
    Spawn(child, {"--json"});
    const std::string out = child.ReadAllOut(60000);
    const std::string err = child.ReadAllErr(2000);
    ASSERT_EQ(child.Wait(5000), 0) << err;
    std::printf("scan of 1..247: %u ms\n", platform::TicksSince(start));

    std::set<long long> addresses;
    std::set<long long> serials;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        const JsonValue found = Json(text);
        EXPECT_EQ(found["command"].text, "scan");
        EXPECT_EQ(found["version"].text, "1.4") << text;
        EXPECT_EQ(found["checksum"].text, "5AC3") << text;
        addresses.insert(found["address"].Int());
        serials.insert(found["serial"].Int());
    }
    EXPECT_EQ(addresses, (std::set<long long>{1, 5, 9}));
    EXPECT_EQ(serials, (std::set<long long>{1000, 1001, 1002}));
    EXPECT_NE(err.find("Найдено контроллеров: 3"), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << "no bar drawn into a pipe";
}

TEST_F(ScanTest, ARangeListsOnlyItsControllersAndAnEmptyOneFails) {
    Child part;
    Spawn(part, {"--from", "4", "--to", "9"});
    const std::string out = part.ReadAllOut(30000);
    ASSERT_EQ(part.Wait(5000), 0) << part.ReadAllErr(500);
    EXPECT_EQ(out,
              "Адрес 5  S/N: 1001  Версия ПО: 1.4  CS ПО: 5AC3\n"
              "Адрес 9  S/N: 1002  Версия ПО: 1.4  CS ПО: 5AC3\n");

    Child none;
    Spawn(none, {"--from", "2", "--to", "4", "--json"});
    const JsonValue failed = Json(none.ReadAllOut(30000));
    EXPECT_EQ(none.Wait(5000), 1);
    EXPECT_FALSE(failed["ok"].flag);
    EXPECT_NE(none.ReadAllErr(500).find("no controller answered at addresses 2 to 4"), std::string::npos);
}

TEST_F(ScanTest, CtrlCStopsTheScanWithWhatItFoundSoFar) {
    // A long time-out makes the whole range take minutes.
    Child child;
    Spawn(child, {"--json", "--timeout", "1000"});
    const JsonValue first = Json(child.ReadLine(10000));
    EXPECT_EQ(first["address"].Int(), 1);
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.Wait(5000), 130);
    EXPECT_NE(child.ReadAllErr(500).find("interrupted"), std::string::npos);
}

// The line at 19,200 baud: a state read alone is 40.1 ms on the wire, so the
// scan's own wait must follow the line's speed rather than a fixed figure.
class PacedScanTest : public ScanTest {
protected:
    void SetUp() override {
        simOptions = {"--baud", "19200"};
        ScanTest::SetUp();
    }
};

TEST_F(PacedScanTest, EveryControllerIsFoundWithTheDefaultWait) {
    Child child;
    Spawn(child, {"--json", "--from", "1", "--to", "10"});
    const std::string out = child.ReadAllOut(60000);
    const std::string err = child.ReadAllErr(2000);
    ASSERT_EQ(child.Wait(5000), 0) << err;
    std::set<long long> addresses;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) addresses.insert(Json(text)["address"].Int());
    EXPECT_EQ(addresses, (std::set<long long>{1, 5, 9})) << out << err;
}

}  // namespace
