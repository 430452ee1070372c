// brenvolt-sim's command line: what is accepted, what is refused and why.
#include "sim/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// One command line using every option at once. The --serial value is the largest 32-bit unsigned
// number and is accepted.
TEST(CommandLineTest, AcceptsWhatScriptsUse) {
    sim::CommandLine cl;
    std::string error;
    ASSERT_TRUE(cl.Parse({"--pty", "--link", "/tmp/x/COM7", "--address", "17", "--state", "s.ini", "--boot",
                          "--baud", "19200", "--fault", "delay:40", "--fault", "every-other", "--serial",
                          "4294967295", "--stdin-control"},
                         error))
        << error;
    EXPECT_EQ(cl.config.kind, sim::SimulatorConfig::Kind::kPty);
    EXPECT_EQ(cl.config.linkPath, "/tmp/x/COM7");
    // The address is optional. It is engaged only when --address is given.
    EXPECT_EQ(cl.config.address, std::optional<std::uint8_t>(17));
    EXPECT_EQ(cl.config.stateFile, "s.ini");
    EXPECT_TRUE(cl.config.bootLoader);
    EXPECT_EQ(cl.config.baud, 19200u);
    EXPECT_EQ(cl.config.faults.delayMs, 40u);
    EXPECT_TRUE(cl.config.faults.everyOther);
    EXPECT_EQ(cl.config.serialNumber, std::optional<std::uint32_t>(4294967295u));
    EXPECT_TRUE(cl.stdinControl);

    sim::CommandLine tcp;
    // Port 0 is accepted. The refusal cases below show the range stops at 65535 and excludes
    // negatives.
    ASSERT_TRUE(tcp.Parse({"--tcp", "0"}, error)) << error;
    EXPECT_EQ(tcp.config.kind, sim::SimulatorConfig::Kind::kTcp);
    EXPECT_EQ(tcp.config.tcpPort, 0);
    EXPECT_FALSE(tcp.config.address.has_value()) << "the state file's address stays unless one is given";

    sim::CommandLine com;
    ASSERT_TRUE(com.Parse({"--com", "102"}, error)) << error;
    EXPECT_EQ(com.config.kind, sim::SimulatorConfig::Kind::kCom);
    EXPECT_EQ(com.config.comPort, 102);

    sim::CommandLine blank;
    // --blank makes firmware an engaged but empty value, as opposed to an absent one.
    ASSERT_TRUE(blank.Parse({"--tcp", "0", "--blank", "--fault", "fail-block:3"}, error)) << error;
    ASSERT_TRUE(blank.config.firmware.has_value());
    EXPECT_TRUE(blank.config.firmware->empty()) << "an erased flash";
    EXPECT_EQ(blank.config.faults.failBlock, 3u);
    // This checks the earlier tcp parse, which had no --blank.
    EXPECT_FALSE(tcp.config.firmware.has_value()) << "the stored or factory firmware unless --blank";

    sim::CommandLine line;
    // A comma list sets the first entry as address and keeps the rest, in order, in moreAddresses.
    ASSERT_TRUE(line.Parse({"--tcp", "0", "--address", "9,1,5"}, error)) << error;
    EXPECT_EQ(line.config.address, std::optional<std::uint8_t>(9)) << "the first named is the first controller";
    EXPECT_EQ(line.config.moreAddresses, (std::vector<std::uint8_t>{1, 5}));
    // Parsing again on the same object replaces both the address and the list.
    ASSERT_TRUE(line.Parse({"--tcp", "0", "--address", "3"}, error)) << error;
    EXPECT_EQ(line.config.address, std::optional<std::uint8_t>(3));
    EXPECT_TRUE(line.config.moreAddresses.empty()) << "the last --address wins whole";

    sim::CommandLine help;
    // --help alone parses without any transport option and sets help.
    ASSERT_TRUE(help.Parse({"--help"}, error));
    EXPECT_TRUE(help.help);
}

// Every case must fail, and its error text must contain the mentions substring.
TEST(CommandLineTest, RefusesBadArguments) {
    struct Case {
        Args args;
        const char* mentions;  // the error names what is wrong
    };
    // The cases cover these rules: --pty, --tcp and --com exclude one another; --link is refused
    // with --tcp and --com; a COM number must be 1 to 255; addresses must be 1 to 247 with no
    // duplicates or empty list items; --serial must fit in 32 bits; an option missing its value is
    // refused; a bare word without dashes is quoted back.
    const Case cases[] = {
        {{}, "--pty or --tcp"},
        {{"--pty", "--tcp", "5020"}, "exclude"},
        {{"--tcp"}, "--tcp needs a port"},
        {{"--tcp", "65536"}, "port"},
        {{"--tcp", "-1"}, "port"},
        {{"--tcp", "50x"}, "port"},
        {{"--tcp", "5020", "--link", "/tmp/COM1"}, "--link"},
        {{"--com", "3", "--link", "/tmp/COM1"}, "--link"},
        {{"--com", "3", "--tcp", "5020"}, "exclude"},
        {{"--pty", "--com", "3"}, "exclude"},
        {{"--com", "0"}, "1 to 255"},
        {{"--com", "256"}, "1 to 255"},
        {{"--com"}, "--com needs a port number"},
        {{"--pty", "--address", "0"}, "1 to 247"},
        {{"--pty", "--address", "248"}, "1 to 247"},
        {{"--pty", "--address"}, "needs a number"},
        {{"--pty", "--address", "1,5,1"}, "address 1 twice"},
        {{"--pty", "--address", "1,,5"}, "1 to 247"},
        {{"--pty", "--address", "1,5,"}, "1 to 247"},
        {{"--pty", "--address", "1,248"}, "1 to 247"},
        {{"--pty", "--baud", "0"}, "line speed"},
        {{"--pty", "--baud", "fast"}, "line speed"},
        {{"--pty", "--serial", "4294967296"}, "serial"},
        {{"--pty", "--fault", "noise"}, "unknown fault"},
        {{"--pty", "--fault", "delay:x"}, "delay"},
        {{"--pty", "--state", ""}, "file name"},
        {{"--pty", "--verbose"}, "--verbose"},
        {{"pty"}, "'pty'"},
    };
    for (const Case& c : cases) {
        // A fresh CommandLine for each case keeps one case's state out of the next.
        sim::CommandLine cl;
        std::string error;
        EXPECT_FALSE(cl.Parse(c.args, error)) << c.mentions;
        // A substring search, so mentions only needs to be part of the message.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << "error: " << error;
    }
}

// Every option, every fault form and each listening line must appear in UsageText. An option added
// without documenting it fails here.
TEST(CommandLineTest, HelpNamesEveryOption) {
    const std::string usage = sim::UsageText();
    for (const char* option : {"--tcp", "--pty", "--link", "--address", "--state", "--boot", "--baud", "--fault",
                               "--stdin-control", "--serial", "silent", "bad-crc", "short", "delay:MS",
                               "every-other", "drop-after:N", "fail-block:N", "--blank", "listening pty",
                               "listening tcp", "--com", "listening com"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
