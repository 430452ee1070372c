// brenvoltctl's command line: what each accepted line means, and that every
// line it cannot use is refused with a reason instead of guessed at.
#include "tools/brenvoltctl_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tools;

namespace {

// Parses a line that must be accepted. On refusal the expectation fails with the parser's own
// reason as its message, and the options are still returned as ParseCtlOptions left them, so the
// caller's checks keep running and report what was filled in.
CtlOptions Parsed(const std::vector<std::string>& args) {
    CtlOptions o;
    std::string error;
    EXPECT_TRUE(ParseCtlOptions(args, o, error)) << error;
    return o;
}

// The same connection options give the same fields whether they stand before or after the command
// word, and in either the "--name VALUE" or the "--name=VALUE" form.
TEST(CtlOptionsTest, ConnectionOptionsStandBeforeOrAfterTheCommand) {
    // "gw.local:502" is split at the colon into tcpHost "gw.local" and tcpPort 502, while
    // "--slave=17" uses the equals form of the same option that "--timeout 350" gives as two
    // words.
    const CtlOptions a = Parsed({"--tcp", "gw.local:502", "--slave=17", "state", "--timeout", "350", "--json"});
    EXPECT_EQ(a.command, CtlCommand::kState);
    EXPECT_EQ(a.commandName, "state");
    EXPECT_EQ(a.tcpHost, "gw.local");
    EXPECT_EQ(a.tcpPort, 502);
    EXPECT_EQ(a.slave, 17);
    EXPECT_EQ(a.timeoutMs, 350u);
    EXPECT_TRUE(a.json);
    // comPort stays unset when only --tcp names the link; the refused cases show that giving both
    // is an error.
    EXPECT_FALSE(a.comPort);

    const CtlOptions b = Parsed({"close", "--com=33", "--log", "/tmp/traffic.log"});
    EXPECT_EQ(b.command, CtlCommand::kClose);
    EXPECT_EQ(b.comPort, 33);
    EXPECT_EQ(b.logFile, "/tmp/traffic.log");
    EXPECT_FALSE(b.tcpPort) << "no port given: the saved one stays";

    // A host without ":PORT" leaves tcpPort unset here too, even when --tcp comes before the
    // command.
    EXPECT_FALSE(Parsed({"--tcp", "10.0.0.5", "state"}).tcpPort);
}

TEST(CtlOptionsTest, CommandArguments) {
    // Setting values are kept as text. "2,25" keeps its comma as the decimal separator,
    // valves=in-turn becomes "1" (together becomes "0" below), and the changes keep the order they
    // were given in.
    const CtlOptions set = Parsed({"set", "motor-time=2,25", "valves=in-turn", "address=247", "clean-time=0"});
    EXPECT_EQ(set.changes, (std::vector<SettingChange>{{SettingKey::kMotorTime, "2,25"},
                                                       {SettingKey::kValves, "1"},
                                                       {SettingKey::kAddress, "247"},
                                                       {SettingKey::kCleanTime, "0"}}));
    // 65.535 is the largest motor-time accepted; the refused cases reject 65.536 and any fourth
    // decimal.
    EXPECT_EQ(Parsed({"set", "motor-time=65.535", "valves=together"}).changes,
              (std::vector<SettingChange>{{SettingKey::kMotorTime, "65.535"}, {SettingKey::kValves, "0"}}));
    EXPECT_EQ(Parsed({"watch", "--count", "3"}).count, 3u);
    // A watch with no --count gives 0, and an explicit "--count 0" is refused, so 0 can only mean
    // that no count was given.
    EXPECT_EQ(Parsed({"watch"}).count, 0u);
    // restartAdr is unset without an argument but holds 0 when "0" is given, so restart accepts 0
    // as an address, unlike --slave.
    EXPECT_FALSE(Parsed({"restart"}).restartAdr);
    EXPECT_EQ(Parsed({"restart", "0"}).restartAdr, 0);
    // --from before the command and --to after it both land in the scan range.
    const CtlOptions scan = Parsed({"--from=5", "scan", "--to", "9"});
    EXPECT_EQ(scan.command, CtlCommand::kScan);
    EXPECT_EQ(scan.scanFrom, 5);
    EXPECT_EQ(scan.scanTo, 9);
    // With no --from or --to a scan covers 1 to 247.
    EXPECT_EQ(Parsed({"scan"}).scanFrom, 1);
    EXPECT_EQ(Parsed({"scan"}).scanTo, 247);
    // A file name that contains a space is still one argument, and --yes may come before the file.
    const CtlOptions flash = Parsed({"flash", "--yes", "fw v2.fenk"});
    EXPECT_EQ(flash.file, "fw v2.fenk");
    EXPECT_TRUE(flash.yes);
    // LineFlash is false when neither --addresses nor --all is given.
    EXPECT_FALSE(flash.LineFlash());
    const CtlOptions line = Parsed({"flash", "fw.fenk", "--addresses=9,1,5"});
    EXPECT_EQ(line.addresses, (std::vector<std::uint8_t>{9, 1, 5})) << "in the order given";
    EXPECT_TRUE(line.LineFlash());
    // With --all the flash covers a range, and --from/--to fill the same scanFrom/scanTo fields
    // that scan uses.
    const CtlOptions all = Parsed({"--all", "--force", "flash", "fw.fenk", "--from", "3", "--to", "9"});
    EXPECT_TRUE(all.LineFlash());
    EXPECT_TRUE(all.force);
    EXPECT_EQ(all.scanTo, 9);
    // --help makes the line valid even when an unknown option comes before it.
    EXPECT_TRUE(Parsed({"state", "--bogus", "--help"}).help) << "--help wins over anything else";
}

// Each case must parse as flash with the expected file. Anything after "--", even "--help", is an
// argument and not an option.
TEST(CtlOptionsTest, DoubleDashEndsTheOptionsSoAFileMayBeginWithADash) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"flash", "--", "-fw.hex"}, "-fw.hex"},
        {{"--yes", "flash", "--", "--yes"}, "--yes"},
        {{"flash", "--", "--help"}, "--help"},
        {{"--tcp", "h", "--", "flash", "-"}, "-"},
        {{"--log=-traffic.log", "flash", "fw.fenk"}, "fw.fenk"},
    };
    for (const auto& [args, file] : cases) {
        const CtlOptions o = Parsed(args);
        EXPECT_EQ(o.command, CtlCommand::kFlash) << file;
        EXPECT_EQ(o.file, file);
        EXPECT_FALSE(o.help);
    }
    // The --yes before "--" is still taken as the option, while the identical word after it
    // becomes the file.
    EXPECT_TRUE(Parsed({"--yes", "flash", "--", "--yes"}).yes);
    EXPECT_EQ(Parsed({"--log=-traffic.log", "flash", "fw.fenk"}).logFile, "-traffic.log")
        << "a value beginning with '-' is still possible as --name=VALUE";
}

// Every line here must be refused, and the error must contain the listed fragment. That keeps the
// reason specific without tying it to its full wording.
TEST(CtlOptionsTest, RefusedLinesSayWhy) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no command"},
        {{"--com", "3"}, "no command"},
        {{"status"}, "unknown command 'status'"},
        {{"state", "--bogus"}, "unknown option --bogus"},
        {{"state", "extra"}, "takes no argument"},
        {{"--com", "0", "state"}, "--com"},
        {{"--com", "256", "state"}, "--com"},
        {{"--com", "3x", "state"}, "--com"},
        {{"--com", "3", "--tcp", "h", "state"}, "exclude"},
        {{"--tcp", ":4001", "state"}, "host"},
        {{"--tcp", "h:0", "state"}, "port"},
        {{"--tcp", "h:65536", "state"}, "port"},
        {{"--tcp", "::1", "state"}, "IPv4"},
        {{"--slave", "0", "state"}, "--slave"},
        {{"--slave", "248", "state"}, "--slave"},
        {{"--slave", "-1", "state"}, "--slave"},
        {{"--timeout", "9", "state"}, "--timeout"},
        {{"--timeout", "5001", "state"}, "--timeout"},
        {{"--timeout"}, "needs a value"},
        {{"--json=1", "state"}, "takes no value"},
        {{"--log", "logs/", "state"}, "--log"},
        {{"set"}, "at least one"},
        {{"set", "motor-time"}, "KEY=VALUE"},
        {{"set", "speed=3"}, "unknown setting 'speed'"},
        {{"set", "address=0"}, "1 to 247"},
        {{"set", "address=300"}, "1 to 247"},
        {{"set", "motor-time=65.536"}, "65.535"},
        {{"set", "motor-time=1.0005"}, "three decimals"},
        {{"set", "motor-time=-1"}, "motor-time"},
        {{"set", "motor-time=abc"}, "motor-time"},
        {{"set", "clean-time=70000"}, "0 to 65535"},
        {{"set", "alarm-time=1.5"}, "0 to 65535"},
        {{"set", "valves=both"}, "together or in-turn"},
        {{"set", "alarm-time=1", "alarm-time=2"}, "twice"},
        {{"watch", "--count", "0"}, "--count"},
        {{"state", "--count", "2"}, "--count belongs to watch"},
        {{"state", "--yes"}, "--yes belongs to flash"},
        {{"restart", "248"}, "0 to 247"},
        {{"scan", "--from", "0"}, "--from: a Modbus address"},
        {{"scan", "--to", "248"}, "--to: a Modbus address"},
        {{"scan", "--from", "9", "--to", "5"}, "lies above"},
        {{"scan", "3"}, "takes no argument"},
        {{"state", "--from", "3"}, "--from and --to belong to scan"},
        {{"restart", "1", "2"}, "at most one"},
        {{"flash"}, "exactly one file"},
        {{"flash", "a.hex", "b.hex"}, "exactly one file"},
        {{"flash", "a.hex", "--addresses", "1,,5"}, "--addresses: Modbus addresses from 1 to 247"},
        {{"flash", "a.hex", "--addresses", "0"}, "from 1 to 247"},
        {{"flash", "a.hex", "--addresses", "5,248"}, "from 1 to 247"},
        {{"flash", "a.hex", "--addresses", "1,5,1"}, "names 1 twice"},
        {{"state", "--addresses", "1"}, "--addresses, --all and --force belong to flash"},
        {{"flash", "a.hex", "--addresses", "1", "--all"}, "exclude each other"},
        {{"flash", "a.hex", "--force"}, "--force goes with flash --addresses or --all"},
        {{"flash", "a.hex", "--addresses", "1", "--yes"}, "--force writes an older version"},
        {{"flash", "a.hex", "--addresses", "1", "--from", "3"}, "--from and --to belong to scan and flash --all"},
        {{"flash", "a.hex", "--all=1"}, "takes no value"},
        // An option where a value belongs is a missing value, never a host
        // or a file name.
        {{"--tcp", "-x", "state"}, "--tcp needs a value, not the option -x"},
        {{"--tcp=-x", "state"}, "--tcp: a host"},
        {{"state", "--tcp", "--json"}, "--tcp needs a value, not the option --json"},
        {{"--log", "--json", "state"}, "--log needs a value"},
        {{"--com", "-3", "state"}, "--com needs a value"},
        {{"--slave", "--", "state"}, "--slave needs a value"},
        {{"watch", "--count", "-2"}, "--count needs a value"},
        {{"flash", "-fw.hex"}, "unknown option -fw.hex"},
        {{"flash", "--", "a.hex", "b.hex"}, "exactly one file"},
        {{"state", "--", "--json"}, "takes no argument ('--json')"},
    };
    for (const auto& [args, mentions] : cases) {
        CtlOptions o;
        std::string error;
        std::string line;
        // The joined arguments only label failed expectations, so the broken line can be seen in
        // the test output.
        for (const std::string& a : args) line += a + " ";
        EXPECT_FALSE(ParseCtlOptions(args, o, error)) << line;
        EXPECT_NE(error.find(mentions), std::string::npos) << line << "-> " << error;
    }
}

}  // namespace
