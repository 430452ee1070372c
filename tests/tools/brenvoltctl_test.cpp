// brenvoltctl as a process against the stand-in controller over loopback TCP
// and a pseudo-terminal reached through a COM alias, the controller's
// application side: what it prints is the controller's registers decoded as
// the monitor shows them, writes change only what differs, a silent
// controller, a line that loses replies, watch, a silent name server, output
// that cannot be written, the traffic log and bad command lines.
#include "brenvoltctl_fixture.h"

namespace {

using namespace ctltest;

// Each expected text is built from the simulator's registers by the same decode and row functions
// the program uses. A match therefore means the program printed the registers exactly as decoded,
// with the platform's decimal separator.
TEST_F(CtlTest, StateAndSettingsAreTheControllersRegistersDecodedAsTheMonitorShowsThem) {
    sim::Simulator& sim = StartSim();
    const char sep = platform::DecimalSeparator();

    const Result state = Run({"state"});
    ASSERT_EQ(state.status, 0) << Describe(state);
    // The registers are read after the run, so the comparison assumes the simulator's state did
    // not move between the command's read and this one.
    const auto regs = sim.StateRegs();
    EXPECT_EQ(state.out, tools::AlignedRows(tools::StateRows(device::DecodeState(regs, sep))));
    EXPECT_NE(state.out.find("Клапан 1:"), std::string::npos);

    const Result stateJson = Run({"--json", "state"});
    ASSERT_EQ(stateJson.status, 0) << Describe(stateJson);
    const JsonValue s = Json(stateJson.out);
    EXPECT_EQ(s["command"].text, "state");
    EXPECT_TRUE(s["ok"].flag);
    // Sensors are indexed from 0, so the n-th JSON entry pairs with register Sensor1State + n for
    // the four sensors.
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(s["sensors"][n]["code"].Int(), regs[Sensor1State + n]);
        EXPECT_EQ(s["sensors"][n]["text"].text, device::SensorText(regs[Sensor1State + n]));
    }
    EXPECT_EQ(s["valves"][0]["text"].text, "Открыт");
    EXPECT_EQ(s["version"].text, device::VersionText(regs[SoftVersion]));
    EXPECT_EQ(s["checksum"].text, device::ChecksumText(regs[SoftCS]));
    EXPECT_EQ(s["inputs"]["raw"].Int(), regs[Inputs]);

    const Result settings = Run({"settings"});
    ASSERT_EQ(settings.status, 0) << Describe(settings);
    const auto setup = sim.SetupRegs();
    EXPECT_EQ(settings.out, tools::AlignedRows(tools::SetupRows(device::DecodeSetup(setup, sep))));

    const Result settingsJson = Run({"settings", "--json"});
    ASSERT_EQ(settingsJson.status, 0) << Describe(settingsJson);
    const JsonValue j = Json(settingsJson.out);
    EXPECT_EQ(j["serial"].Int(), sim::kDefaultSerialNumber);
    EXPECT_EQ(j["motor_time_ms"].Int(), setup[MotorTime]);
    EXPECT_EQ(j["clean_time_s"].Int(), setup[CleanTime]);
    // Both JSON outputs, one after the other, are also given to PythonAccepts, a check that does
    // not go through the test's own JsonReader.
    EXPECT_TRUE(PythonAccepts(stateJson.out + settingsJson.out));
    // Successful plain runs write nothing to standard error.
    EXPECT_EQ(state.err + settings.err, "");
}

// Run with false leaves out the fixture's link options, so the link has to come from the INI file
// written below.
TEST_F(CtlTest, SavedSettingsOverAPseudoTerminalAliasAreUsedAndNeverWritten) {
    sim::SimulatorConfig config;
    config.address = 3;
    StartSim(config, false);
    const std::string ini = "Brenvolt/Brenvolt.ini";
    std::filesystem::create_directories(home.DataHome() + "/Brenvolt");
    // The saved settings use CRLF line endings and name the simulator's port and Slave=3, which
    // matches config.address.
    const std::string saved = "[Port]\r\nComPort=" + std::to_string(kComPort) +
                              "\r\nTimeout=300\r\nType=1\r\n[SETUP]\r\nSlave=3\r\n";
    home.Write("data/" + ini, saved);

    // With no options at all the command still reaches the controller, which is only possible
    // through the saved ComPort and Slave.
    const Result fromSettings = Run({"--json", "state"}, false);
    ASSERT_EQ(fromSettings.status, 0) << Describe(fromSettings);
    EXPECT_EQ(Json(fromSettings.out)["valves"][1]["text"].text, "Открыт");

    // An option wins for this run only.
    const Result otherSlave = Run({"--slave", "4", "--timeout", "100", "state"}, false);
    // No controller answers at address 4, so the run fails with status 1 and names that address.
    // The INI file is then compared byte for byte to prove the option was not saved.
    EXPECT_EQ(otherSlave.status, 1);
    EXPECT_NE(otherSlave.err.find("Не прочитаны данные: 4"), std::string::npos) << otherSlave.err;
    EXPECT_EQ(home.Read("data/" + ini), saved) << "the monitor's settings are never written";

    // Without saved settings and without options there is no link to use.
    std::filesystem::remove(home.DataHome() + "/" + ini);
    // Status 2 is the same one bad command lines get: with no link to use, this counts as a usage
    // error.
    const Result none = Run({"state"}, false);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--com N or --tcp"), std::string::npos) << none.err;
    EXPECT_FALSE(std::filesystem::exists(home.DataHome() + "/" + ini)) << "no settings file is created";
}

// set first compares each value with the setup registers. alarm-time is given its current value,
// so it must not show up as a change.
TEST_F(CtlTest, SetWritesOnlyWhatDiffersAndCloseMovesTheValves) {
    sim::Simulator& sim = StartSim();
    const std::uint16_t alarmTime = sim.SetupRegs()[AlarmTime];

    // "0,5" with a comma is 0.5 s, which is stored as 500 ms.
    const Result set = Run({"--json", "set", "motor-time=0,5", "valves=in-turn",
                            "alarm-time=" + std::to_string(alarmTime)});
    ASSERT_EQ(set.status, 0) << Describe(set);
    const JsonValue j = Json(set.out);
    // Only the two keys that differed are reported, in the order they were given.
    ASSERT_EQ(j["changed"].items.size(), 2u) << set.out;
    EXPECT_EQ(j["changed"][0].text, "motor-time");
    EXPECT_EQ(j["changed"][1].text, "valves");
    EXPECT_EQ(j["settings"]["motor_time_ms"].Int(), 500) << "read back from the controller";
    EXPECT_EQ(sim.SetupRegs()[MotorTime], 500);
    // valves=in-turn is stored as the kConfigValvesInTurn bit of Config0.
    EXPECT_EQ(sim.SetupRegs()[Config0] & kConfigValvesInTurn, kConfigValvesInTurn);
    EXPECT_EQ(sim.SetupRegs()[AlarmTime], alarmTime);

    // "0.500" with a dot equals the 500 ms already stored, so nothing is written. Both separators
    // are accepted.
    const Result again = Run({"set", "motor-time=0.500", "valves=in-turn"});
    ASSERT_EQ(again.status, 0) << Describe(again);
    EXPECT_EQ(again.out.rfind("changed: nothing\n", 0), 0u) << again.out;

    // close only starts the valves moving. The registers are polled for up to 5000 ms until both
    // read kValveClosed.
    const Result close = Run({"close"});
    ASSERT_EQ(close.status, 0) << Describe(close);
    EXPECT_TRUE(simtest::WaitUntil(
        [&] {
            const auto s = sim.StateRegs();
            return s[Valve1State] == kValveClosed && s[Valve2State] == kValveClosed;
        },
        5000))
        << "one valve after the other, 0.3 s each";
    const Result state = Run({"--json", "state"});
    EXPECT_EQ(Json(state.out)["valves"][1]["text"].text, "Закрыт");
    EXPECT_TRUE(Json(state.out)["inputs"]["valve2_closed"].flag);

    // A new address is written last and read back where the controller now answers.
    const Result moved = Run({"--json", "set", "address=9", "clean-time=600"});
    ASSERT_EQ(moved.status, 0) << Describe(moved);
    EXPECT_EQ(Json(moved.out)["settings"]["address"].Int(), 9);
    EXPECT_EQ(Json(moved.out)["settings"]["clean_time_s"].Int(), 600);
    EXPECT_EQ(sim.SetupRegs()[ModbusAdr], 9);
    // A beep that succeeds at --slave 9 shows the controller now answers at the address just
    // written.
    EXPECT_EQ(Run({"--slave", "9", "beep"}).status, 0);
}

// Against a controller that never answers, every command has to fail with status 1 long before the
// 5000 ms bound, given a 200 ms time-out.
TEST_F(CtlTest, ASilentControllerFailsWithinTheTimeOut) {
    StartSim(WithFault("silent"));
    const Result state = Run({"--timeout", "200", "state"});
    EXPECT_EQ(state.status, 1);
    EXPECT_LT(state.ms, 5000u);
    EXPECT_EQ(state.out, "");
    EXPECT_NE(state.err.find("Порт открыт. Устройство не подключено ..."), std::string::npos) << state.err;
    EXPECT_NE(state.err.find("Не прочитаны данные: 1"), std::string::npos) << state.err;

    // In JSON mode a failure is still a document on standard output, with ok false, the command
    // name and a non-empty details list.
    const Result json = Run({"--timeout", "200", "--json", "close"});
    EXPECT_EQ(json.status, 1);
    const JsonValue failure = Json(json.out);
    EXPECT_FALSE(failure["ok"].flag);
    EXPECT_EQ(failure["command"].text, "close");
    EXPECT_FALSE(failure["details"].items.empty());

    const Result restart = Run({"--timeout", "200", "restart"});
    EXPECT_EQ(restart.status, 1);
    EXPECT_NE(restart.err.find("Не удалось выполнить MODBUS команду ..."), std::string::npos) << restart.err;

    // app-sum talks to the boot loader, so its failure has a message of its own and the same time
    // bound.
    const Result boot = Run({"--timeout", "200", "app-sum"});
    EXPECT_EQ(boot.status, 1);
    EXPECT_LT(boot.ms, 5000u);
    EXPECT_NE(boot.err.find("no boot loader answers"), std::string::npos) << boot.err;
}

// A line that loses every other reply: each read waits for the thread's
// next attempt, as the windows do, and gets its answer every time, whichever
// of the cycle's requests the line happens to lose.
TEST_F(CtlTest, ReadsRideOutALineThatLosesEveryOtherReply) {
    // Each case gives the command, whether the simulator starts in its boot loader, and a fragment
    // the output must contain.
    const struct {
        const char* command;
        bool bootLoader;
        const char* expected;
    } cases[] = {
        {"boot-info", true, "BRENVOLT"},
        {"app-sum", true, "Програмное обеспечение в норме !"},
        {"settings", false, "Адрес MODBUS:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        StartSim(c.bootLoader ? InBootLoader("every-other") : WithFault("every-other"));
        // Three runs per command give the loss a chance to fall on different requests of the
        // cycle.
        for (int run = 0; run < 3; ++run) {
            const Result r = Run({c.command});
            EXPECT_EQ(r.status, 0) << "run " << run << ": " << Describe(r);
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        }
    }
}

// The first watch ends by itself after its second event. The second one prints plain lines and has
// to be stopped with SIGINT.
TEST_F(CtlTest, WatchPrintsEachChangeAndEndsAtItsCountOrOnCtrlC) {
    sim::Simulator& sim = StartSim();
    {
        Child child;
        // link holds the fixture's connection options, which go before the command.
        std::vector<std::string> args = link;
        args.insert(args.end(), {"watch", "--json", "--count", "2"});
        ASSERT_TRUE(child.Spawn(kCtl, args));
        const JsonValue first = Json(child.ReadLine(10000));
        EXPECT_EQ(first["event"].text, "state");
        EXPECT_EQ(first["sensors"][1]["code"].Int(), kSensorNormal);
        // Tripping sensor 2 must produce the second event. Indexes are zero-based, so it appears
        // as sensors[1].
        sim.TripSensor(2);
        const JsonValue second = Json(child.ReadLine(10000));
        EXPECT_EQ(second["sensors"][1]["text"].text, "Срабатывание (затопление)");
        // Status 0 without any signal: reaching --count ends the watch.
        EXPECT_EQ(child.Wait(5000), 0);
    }
    // The sensor is cleared so the second watch starts from a normal state.
    sim.ClearSensor(2);
    Child child;
    std::vector<std::string> args = link;
    args.push_back("watch");
    ASSERT_TRUE(child.Spawn(kCtl, args));
    const std::string line = child.ReadLine(10000);
    EXPECT_NE(line.find("  Датчик 1:"), std::string::npos) << line;
    EXPECT_EQ(line.find(':'), 2u) << "each line starts with the time";
    ASSERT_TRUE(child.Signal(SIGINT));
    // A watch stopped by Ctrl-C exits with 0, while a scan or a name lookup interrupted the same
    // way gives 130.
    EXPECT_EQ(child.Wait(5000), 0) << "Ctrl-C is how a watch ends";
}

// A name server that never answers, on a loopback address of its own (so
// tests running at the same time do not meet), and a resolv.conf naming it
// with the usual time-out: 5 s a try, two tries.
class SilentNameServer {
public:
    // Tries up to 20 addresses in 127.53.x.y derived from the pid. For example, pid 1000 on
    // attempt 0 gives n = 31000, so 127.53.125.1. The third byte stays within 1–240 and the fourth
    // within 1–250.
    explicit SilentNameServer(const testsupport::TempDir& dir) {
        for (unsigned attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
            const unsigned n = (static_cast<unsigned>(getpid()) * 31u + attempt * 7919u) % 60000u;
            address_ = "127.53." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(53);
            inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
            // The socket is bound and never read, so every query sent to it goes unanswered.
            if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
                fd_ = fd;
            } else {
                error_ = std::string("cannot listen on ") + address_ + ":53: " + std::strerror(errno);
                close(fd);
                // Only "address in use" is worth another address. Any other error, such as port 53
                // needing root, ends the tries and is kept in error_.
                if (errno != EADDRINUSE) break;
            }
        }
        // resolv.conf is written even when no socket was bound, so callers check Listening()
        // before relying on it.
        conf_ = dir.file("resolv.conf");
        dir.write("resolv.conf", "nameserver " + address_ + "\noptions timeout:5 attempts:2\n");
    }
    ~SilentNameServer() {
        if (fd_ >= 0) close(fd_);
    }
    bool Listening() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }
    // `program` with `args`, run in a private mount namespace in which
    // /etc/resolv.conf is ours.
    std::vector<std::string> Wrapped(const std::string& program, const std::vector<std::string>& args) const {
        // These are unshare's arguments. -m gives a new mount namespace, and sh receives conf_ as
        // $0 and the program with its arguments as "$@". It bind-mounts conf_ over
        // /etc/resolv.conf and then execs the program, so only that child sees the silent server.
        std::vector<std::string> all = {"-m", "/bin/sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                        conf_, program};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

private:
    int fd_ = -1;
    std::string address_;
    std::string conf_;
    std::string error_;
};

TEST_F(CtlTest, ASilentNameServerNeitherOutlastsTheOpenLimitNorHoldsOffCtrlC) {
    constexpr const char* kUnshare = "/usr/bin/unshare";
    testsupport::TempDir dir;
    SilentNameServer dns(dir);
    if (!dns.Listening()) GTEST_SKIP() << dns.Error() << " (a name server needs port 53: run as root)";
    // Private mount namespaces need root (or user namespaces): without them
    // this machine's own name servers would be asked.
    if (testsupport::RunProgramTo(kUnshare, dns.Wrapped("/bin/true", {})).status != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
    // The host is a .test name, so resolving it depends entirely on the silent name server.
    const std::vector<std::string> args = {"--tcp", "gateway.brenvolt.test", "state"};

    // The lookup gives up on its own within the 4 s the link gets to open:
    // the open fails, it does not run out of time.
    {
        Child child;
        const std::uint32_t start = platform::TickCount();
        // Exit status 1 with the open-error text, and no "no connection within", shows that the
        // lookup failed by itself before the 4000 ms open limit fired.
        ASSERT_TRUE(child.Spawn(kUnshare, dns.Wrapped(kCtl, args)));
        EXPECT_EQ(child.Wait(20000), 1);
        EXPECT_LT(platform::TicksSince(start), 4000u);
        const std::string err = child.ReadAllErr(1000);
        EXPECT_NE(err.find(transport::StatusText(transport::LinkStatus::kOpenError)), std::string::npos) << err;
        EXPECT_EQ(err.find("no connection within"), std::string::npos) << err;
    }
    // Ctrl-C during the lookup ends the program at once.
    {
        Child child;
        ASSERT_TRUE(child.Spawn(kUnshare, dns.Wrapped(kCtl, args)));
        platform::SleepMs(1000);
        // Wait(0) returning -1 means the process is still running, so the signal is sure to arrive
        // during the lookup.
        ASSERT_EQ(child.Wait(0), -1) << "still looking the name up";
        ASSERT_TRUE(child.Signal(SIGINT));
        const std::uint32_t signalled = platform::TickCount();
        // 130 is the status for an interrupted run. It must arrive within kEndAfterSignalMs of the
        // signal.
        EXPECT_EQ(child.Wait(5000), 130);
        EXPECT_LT(platform::TicksSince(signalled), testsupport::kEndAfterSignalMs);
        EXPECT_NE(child.ReadAllErr(1000).find("brenvoltctl: interrupted"), std::string::npos);
    }
}

// A full disk fails the run with the reason; a reader that has gone (the
// usual end of `| head`) ends it quietly with a broken pipe's status.
TEST_F(CtlTest, ResultsThatCannotBeWrittenFailButAClosedPipeIsQuiet) {
    StartSim();
    const std::vector<std::vector<std::string>> commands = {
        {"state"}, {"--json", "state"}, {"settings"}, {"set", "alarm-time=7"}, {"close"}, {"beep"}, {"--help"},
        {"--json", "watch", "--count", "3"}, {"watch", "--count", "3"},
    };
    // Each command runs twice, once writing to a full device and once into a pipe whose reader is
    // gone. The first must fail loudly, the second must end quietly with kExitBrokenPipe.
    for (const auto sink : {testsupport::StdOut::kFullDevice, testsupport::StdOut::kClosedPipe}) {
        const bool full = sink == testsupport::StdOut::kFullDevice;
        for (std::vector<std::string> args : commands) {
            // The first and last argument plus a sink marker label the run in failure messages.
            const std::string name = args.front() + " " + args.back() + (full ? " >/dev/full" : " |");
            // The link options go in front, so even --help runs with a link given.
            args.insert(args.begin(), link.begin(), link.end());
            const testsupport::ProgramRun run = testsupport::RunProgramTo(kCtl, args, sink, 30000);
            if (full) {
                EXPECT_EQ(run.status, 1) << name << "\n" << run.err;
                EXPECT_NE(run.err.find("brenvoltctl: cannot write to standard output: "), std::string::npos)
                    << name << "\n" << run.err;
            } else {
                EXPECT_EQ(run.status, tools::kExitBrokenPipe) << name << "\n" << run.err;
                EXPECT_EQ(run.err, "") << name;
            }
        }
    }
    // Both set runs wrote to the controller before their output failed; a failed write of the
    // result does not undo the change.
    EXPECT_EQ(controller->SetupRegs()[AlarmTime], 7) << "the write itself was done";
}

TEST_F(CtlTest, TheTrafficLogGoesToTheFileAsked) {
    StartSim();
    const std::string log = home.Path("traffic.log");
    const Result r = Run({"--log", log, "state"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    // The log must hold the exchange lines, here the one announcing a request and the reply length
    // it waits for.
    EXPECT_NE(home.Read("traffic.log").find("Посылаем запрос длиной: 8, ждем в ответ 69 байтов..."),
              std::string::npos);
    // A log path in a folder that does not exist fails the run with status 1 and a message about
    // the traffic log.
    const Result nowhere = Run({"--log", home.Path("no/such/folder/t.log"), "state"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("traffic log"), std::string::npos);
    // A FIFO nobody reads would block the open for ever; it is refused at once.
    ASSERT_EQ(mkfifo(home.Path("fifo.log").c_str(), 0644), 0);
    // The run is given 10000 ms, so an open that blocks on the FIFO shows up as a failure instead
    // of hanging the suite.
    const Result fifo = Run({"--log", home.Path("fifo.log"), "state"}, true, 10000);
    EXPECT_EQ(fifo.status, 1) << Describe(fifo);
    EXPECT_NE(fifo.err.find("traffic log"), std::string::npos);
}

TEST_F(CtlTest, BadCommandLinesExitWithTwoAndPrintNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--tcp", "127.0.0.1:9", "status"}, {"--com", "0", "state"}, {"--tcp", "h", "set", "speed=1"},
    };
    // Each bad line exits with 2, prints nothing to standard output, and points to --help on
    // standard error.
    for (const auto& args : cases) {
        const Result r = Run(args, false);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
    // --help alone needs no link, exits 0 and prints the usage on standard output.
    const Result help = Run({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("flash FILE [--yes]"), std::string::npos);
}

}  // namespace
