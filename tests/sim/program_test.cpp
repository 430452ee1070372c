// brenvolt-sim as a program: its one ready line, serving over a pty and TCP,
// clean ends on signals, the control input, bad arguments, and an
// independent Modbus master (mbpoll) reading it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "support/line_client.h"
#include "protocol/register_map.h"
#include "support/platform_skips.h"
#include "support/served_pipe.h"
#include "support/temp_dir.h"

namespace {

#ifdef _WIN32
// Its stop request there is the console's Ctrl-Break.
#define SKIP_WITHOUT_STOP_REQUESTS()                                                                       \
    GTEST_SKIP() << "Wine does not deliver a console's Ctrl-Break to another process: "                   \
                    "GenerateConsoleCtrlEvent fails there (ERROR_INVALID_HANDLE), also with a console of " \
                    "our own"
#else
// Elsewhere the macro does nothing, so the test runs on. As a single expression it still needs the
// caller's semicolon.
#define SKIP_WITHOUT_STOP_REQUESTS() static_cast<void>(0)
#endif

using namespace protocol;
using simtest::Bytes;
using simtest::Child;

#ifdef _WIN32
// BRENVOLT_BINARY_DIR is joined to the literal at compile time, giving a path inside the build
// tree.
const std::string kProgram = BRENVOLT_BINARY_DIR "/sim/brenvolt-sim.exe";
#else
const std::string kProgram = BRENVOLT_BINARY_DIR "/sim/brenvolt-sim";
#endif
// All 32 input registers of slave 1; its reply is 69 bytes, the length the exchanges below wait
// for.
const Bytes kReadState = simtest::ReadRequest(1, 4, 0, 32);

class ProgramTest : public ::testing::Test {
protected:
    // Fails each test at once with a clear message when the binary is missing, instead of through
    // a failed spawn.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
    }

    // Starts the program and reads its ready line.
    std::string Start(Child& child, const std::vector<std::string>& args) {
        // ASSERT macros only work in functions returning void, so failures here are EXPECTs, and
        // callers check the returned line.
        EXPECT_TRUE(child.Spawn(kProgram, args));
        // Waits up to 5000 ms; an empty line means no ready line arrived, and standard error is
        // then shown to say why.
        const std::string line = child.ReadLine(5000);
        EXPECT_FALSE(line.empty()) << "no ready line; stderr: " << child.ReadAllErr(200);
        return line;
    }
};

// The text after `prefix` when `line` starts with it and the rest is made of
// the characters in `allowed`; "" otherwise.
std::string After(const std::string& line, const std::string& prefix, const std::string& allowed) {
    if (line.rfind(prefix, 0) != 0 || line.size() == prefix.size()) return "";
    const std::string rest = line.substr(prefix.size());
    return rest.find_first_not_of(allowed) == std::string::npos ? rest : "";
}

// Rebuilds the device path from the digits alone, so only a line naming a /dev/pts/N device yields
// a path.
std::string PtyPathOf(const std::string& line) {
    const std::string number = After(line, "listening pty /dev/pts/", "0123456789");
    return number.empty() ? "" : "/dev/pts/" + number;
}

std::uint16_t PortOf(const std::string& line) {
    const std::string port = After(line, "listening tcp 127.0.0.1:", "0123456789");
    // 0 stands for failure. More than five digits is refused before stoi is called.
    return port.empty() || port.size() > 5 ? 0 : static_cast<std::uint16_t>(std::stoi(port));
}

// The pty is opened twice, once by its path and once through the --link symlink, each by a fresh
// client, so serving must go on after a client closes. SIGTERM must then give exit 0, remove the
// link and add nothing to standard output.
TEST_F(ProgramTest, ServesAPtyAcrossReopensAndEndsOnSigterm) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    testsupport::TempDir dir;
    const std::string link = dir.file("COM5");
    Child child;
    const std::string path = PtyPathOf(Start(child, {"--pty", "--link", link}));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
    for (int round = 0; round < 2; ++round) {
        simtest::Client client = simtest::OpenPty(round ? link : path);
        ASSERT_TRUE(client.IsOpen());
        EXPECT_TRUE(CheckReadAnswer(client.Exchange(kReadState, 69), kReadState)) << "round " << round;
    }
    ASSERT_TRUE(child.Signal(SIGTERM));
    EXPECT_EQ(child.Wait(5000), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes with the program";
    // Start already read the ready line, so any further output fails here.
    EXPECT_EQ(child.ReadAllOut(500), "") << "exactly one line on standard output";
}

// The write and the read go over two separate connections, so CleanTime must outlive the first
// client. The state file is checked only after SIGINT ends the program with 0.
TEST_F(ProgramTest, ServesTcpToAReconnectingClientAndEndsOnSigint) {
    testsupport::TempDir dir;
    Child child;
    const std::uint16_t port = PortOf(Start(child, {"--tcp", "0", "--state", dir.file("state.ini")}));
    ASSERT_NE(port, 0);
    {
        // Closed at the end of the block, before the second connection is made.
        simtest::Client client = simtest::ConnectTcp(port);
        const Bytes write = simtest::WriteRequest(1, CleanTime, 900);
        EXPECT_EQ(client.Exchange(write, 8), write);
    }
    simtest::Client again = simtest::ConnectTcp(port);
    const Bytes read = simtest::ReadRequest(1, 3, CleanTime, 1);
    EXPECT_EQ(simtest::Values(again.Exchange(read, 7), read), std::vector<std::uint16_t>{900});
#ifdef _WIN32
    // On _WIN32 builds there is no stop request to send, so the child is killed and the test is
    // skipped before the clean end.
    child.Signal(SIGKILL);
    SKIP_WITHOUT_STOP_REQUESTS();  // the clean end that saves the state
#endif
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.Wait(5000), 0);
    // The saved state must contain CleanTime=900, the value written over TCP.
    EXPECT_NE(dir.read("state.ini").find("CleanTime=900"), std::string::npos);
}

// A device node or a FIFO named as the state file is refused at start and left
// as it is (as root a save would have replaced even /dev/zero).
TEST_F(ProgramTest, AStateFileThatIsNotARegularFileIsRefused) {
    testsupport::TempDir dir;
#ifdef _WIN32
    // There: a device and a pipe whose server waits for a client.
    testsupport::ServedPipe pipe("state");
    // The pipe must be serving before the program is started against it.
    ASSERT_TRUE(pipe.Ok());
    for (const std::string& node : {std::string("NUL"), pipe.Name()}) {
        SCOPED_TRACE(node);
        Child child;
        ASSERT_TRUE(child.Spawn(kProgram, {"--tcp", "0", "--state", node}));
        EXPECT_EQ(child.Wait(5000), 1);
        // The system reports neither as present, so the first write of the
        // state is what is refused.
        EXPECT_NE(child.ReadAllErr(500).find("state file " + node), std::string::npos);
    }
#else
    // The symlink points at the FIFO, so refusing it shows the check looks at what the link names,
    // not just at the link.
    std::vector<std::string> nodes = {dir.file("fifo"), dir.file("link")};
    ASSERT_EQ(mkfifo(nodes[0].c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", nodes[1].c_str()), 0);
    // Creating a character device needs root, so that node is only added when running as root.
    if (geteuid() == 0) {
        nodes.push_back(dir.file("zero"));
        ASSERT_EQ(mknod(nodes.back().c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    }
    for (const std::string& node : nodes) {
        SCOPED_TRACE(node);
        Child child;
        ASSERT_TRUE(child.Spawn(kProgram, {"--tcp", "0", "--state", node}));
        // Exit status 1 marks a failed start, unlike the 2 that bad arguments give below.
        EXPECT_EQ(child.Wait(5000), 1);
        EXPECT_NE(child.ReadAllErr(500).find("is not a regular file"), std::string::npos);
        // symlink_status looks at the node itself, so this checks that each one, link included, is
        // still not a regular file and was not replaced by a saved state.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(node)));
    }
#endif
}

// Each control line gets its own answer, "ok" for both trip 2 and press. The Modbus read then
// shows both effects: sensor 2 in flood and the button bit set in Inputs.
TEST_F(ProgramTest, StdinControlDrivesTheControllerAndEndOfInputEndsIt) {
    Child child;
    const std::uint16_t port = PortOf(Start(child, {"--tcp", "0", "--stdin-control"}));
    ASSERT_NE(port, 0);
    ASSERT_TRUE(child.WriteIn("trip 2\npress\n"));
    EXPECT_EQ(child.ReadLine(), "ok");
    EXPECT_EQ(child.ReadLine(), "ok");
    simtest::Client client = simtest::ConnectTcp(port);
    const auto state = simtest::Values(client.Exchange(kReadState, 69), kReadState);
    ASSERT_EQ(state.size(), 32u);
    EXPECT_EQ(state[Sensor2State], kSensorFlood);
    EXPECT_NE(state[Inputs] & kButton, 0);

    // The error for "bogus" arrives before stdin is closed, while "show" has no newline. Closing
    // stdin still runs it, and its output appears after the exit.
    ASSERT_TRUE(child.WriteIn("bogus\nshow"));  // the last line has no newline
    EXPECT_EQ(child.ReadLine().rfind("error:", 0), 0u);
    child.CloseIn();
    // With --stdin-control, end of input ends the program with status 0.
    EXPECT_EQ(child.Wait(5000), 0);
    EXPECT_NE(child.ReadAllOut(500).find("Sensor2State 2"), std::string::npos) << "a last unterminated line counts";
}

// Without the option, closing stdin must not end the program: Wait(300) returning -1 means it was
// still running after 300 ms.
TEST_F(ProgramTest, WithoutStdinControlTheEndOfInputIsIgnored) {
    SKIP_WITHOUT_STOP_REQUESTS();
    Child child;
    ASSERT_NE(PortOf(Start(child, {"--tcp", "0"})), 0);
    child.CloseIn();
    EXPECT_EQ(child.Wait(300), -1) << "still running";
    ASSERT_TRUE(child.Signal(SIGTERM));
    EXPECT_EQ(child.Wait(5000), 0);
}

// Every case must exit 2, name the offending argument or the rule on standard error and print
// nothing on standard output; address 300 lies outside 1 to 247.
TEST_F(ProgramTest, BadArgumentsExitWithTwoAndSayWhy) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--pty or --tcp"},
        {{"--bogus"}, "--bogus"},
        {{"--tcp", "port"}, "port"},
        {{"--pty", "--fault", "noise"}, "noise"},
        {{"--pty", "--address", "300"}, "1 to 247"},
    };
    for (const auto& [args, mentions] : cases) {
        Child child;
        ASSERT_TRUE(child.Spawn(kProgram, args));
        EXPECT_EQ(child.Wait(5000), 2) << mentions;
        EXPECT_NE(child.ReadAllErr(500).find(mentions), std::string::npos) << mentions;
        EXPECT_EQ(child.ReadAllOut(200), "") << mentions;
    }
}

// --help exits 0 and prints the options on standard output. A second instance on the port the
// first already holds cannot listen and exits 1.
TEST_F(ProgramTest, HelpAndStartFailures) {
    {
        Child child;
        ASSERT_TRUE(child.Spawn(kProgram, {"--help"}));
        EXPECT_EQ(child.Wait(5000), 0);
        EXPECT_NE(child.ReadAllOut(500).find("--stdin-control"), std::string::npos);
    }
    Child first;
    const std::uint16_t port = PortOf(Start(first, {"--tcp", "0"}));
    ASSERT_NE(port, 0);
    Child second;
    ASSERT_TRUE(second.Spawn(kProgram, {"--tcp", std::to_string(port)}));
    EXPECT_EQ(second.Wait(5000), 1);
    EXPECT_NE(second.ReadAllErr(500).find("cannot listen"), std::string::npos);
#ifdef _WIN32
    first.Signal(SIGKILL);  // no stop request under Wine (SKIP_WITHOUT_STOP_REQUESTS)
    // The killed child is expected to report -2 from Wait, unlike the 0 of a clean end.
    EXPECT_EQ(first.Wait(5000), -2);
#else
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(5000), 0);
#endif
}

// The registers as mbpoll prints them ("[n]: value" with n from 1), or empty
// when it failed.
std::map<int, long> Mbpoll(const std::string& path, const std::string& table, int count,
                           const std::string& address = "1") {
    Child child;
    // The mbpoll options are RTU mode at 19200 baud without parity, the slave address, the
    // register table, start reference 1, the count, and -1 for a single poll of the given device.
    if (!child.Spawn("/usr/bin/mbpoll", {"-m", "rtu", "-b", "19200", "-P", "none", "-a", address, "-t", table, "-r",
                                         "1", "-c", std::to_string(count), "-1", path}))
        return {};
    // All output is read, waiting up to 8000 ms, before the exit status is checked; a failed start
    // or a nonzero status gives an empty map.
    const std::string out = child.ReadAllOut(8000);
    if (child.Wait(2000) != 0) return {};
    // Lines like "[12]: \t15000".
    std::map<int, long> values;
    std::size_t at = 0;
    // Each '[' is tried in turn. Text that sscanf cannot read as index and value is skipped, and
    // at moves on by one so the same '[' is not read again.
    while ((at = out.find('[', at)) != std::string::npos) {
        int index = 0;
        long value = 0;
        if (std::sscanf(out.c_str() + at, "[%d]: %ld", &index, &value) == 2) values[index] = value;
        ++at;
    }
    return values;
}

// mbpoll numbers registers from 1, so register r appears at 1 + r. Table 3 holds the input
// registers and table 4 the holding registers, and the serial 4660 is read back from SerNumLo.
TEST_F(ProgramTest, MbpollReadsBothBlocksOverThePty) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    if (!std::filesystem::exists("/usr/bin/mbpoll")) GTEST_SKIP() << "mbpoll is not installed";
    Child child;
    const std::string path = PtyPathOf(Start(child, {"--pty", "--serial", "4660"}));
    ASSERT_FALSE(path.empty());

    const auto input = Mbpoll(path, "3", 32);
    ASSERT_EQ(input.size(), 32u);
    EXPECT_EQ(input.at(1 + Valve1State), kValveOpen);
    EXPECT_EQ(input.at(1 + Sensor1State), kSensorNormal);
    EXPECT_EQ(input.at(1 + Inputs), kValve1OpenEnd | kValve2OpenEnd);

    const auto holding = Mbpoll(path, "4", 12);
    ASSERT_EQ(holding.size(), 12u);
    EXPECT_EQ(holding.at(1 + ModbusAdr), 1);
    EXPECT_EQ(holding.at(1 + MotorTime), 15000);
    EXPECT_EQ(holding.at(1 + CleanTime), 1800);
    EXPECT_EQ(holding.at(1 + SerNumLo), 4660);

    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(5000), 0);
}

// With three addresses and --serial 4660, the expected serials go 4660, 4661, 4662 in the order
// the addresses were given. Address 2 is not on the line, so mbpoll fails and Mbpoll returns an
// empty map.
TEST_F(ProgramTest, MbpollFindsEachControllerOfAThreeControllerLine) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    if (!std::filesystem::exists("/usr/bin/mbpoll")) GTEST_SKIP() << "mbpoll is not installed";
    Child child;
    const std::string path = PtyPathOf(Start(child, {"--pty", "--address", "1,5,9", "--serial", "4660"}));
    ASSERT_FALSE(path.empty());
    const std::map<std::string, long> serials = {{"1", 4660}, {"5", 4661}, {"9", 4662}};
    for (const auto& [address, serial] : serials) {
        const auto holding = Mbpoll(path, "4", 12, address);
        ASSERT_EQ(holding.size(), 12u) << address;
        EXPECT_EQ(holding.at(1 + ModbusAdr), std::stol(address));
        EXPECT_EQ(holding.at(1 + SerNumLo), serial);
    }
    EXPECT_TRUE(Mbpoll(path, "4", 12, "2").empty()) << "no controller at 2";
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(5000), 0);
}

}  // namespace
