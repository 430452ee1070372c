// brenvoltctl as a process against the stand-in controller over loopback TCP
// and a pseudo-terminal reached through a COM alias: what it prints is the
// controller's registers decoded as the monitor shows them, writes change
// only what differs, the boot-loader round of restart, flash, checksum and
// start, the update questions, a silent controller, watch, Ctrl-C during a
// flash, the traffic log and bad command lines.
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

namespace {

using simtest::Child;
using testsupport::JsonReader;
using testsupport::JsonValue;
using namespace modbus;

const std::string kCtl = BRENVOLT_BINARY_DIR "/tools/brenvoltctl";
constexpr int kComPort = 7;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
    std::uint32_t ms = 0;
};

JsonValue Json(const std::string& line) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(line, v, error)) << error << " in: " << line;
    return v;
}

// Every line of `text` read by Python's own JSON reader, when there is one.
bool PythonAccepts(const std::string& text) {
    if (!std::filesystem::exists("/usr/bin/python3")) return true;
    Child python;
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

    sim::Simulator& StartSim(sim::SimulatorConfig config = {}, bool tcp = true) {
        config.kind = tcp ? sim::SimulatorConfig::Kind::kTcp : sim::SimulatorConfig::Kind::kPty;
        if (!tcp) {
            std::filesystem::create_directories(home.ConfigHome() + "/brenvolt/ports");
            config.linkPath = home.ConfigHome() + "/brenvolt/ports/COM" + std::to_string(kComPort);
        }
        controller = std::make_unique<sim::Simulator>(std::move(config));
        EXPECT_TRUE(controller->Start()) << controller->LastError();
        link = tcp ? std::vector<std::string>{"--tcp", "127.0.0.1:" + std::to_string(controller->TcpPort())}
                   : std::vector<std::string>{"--com", std::to_string(kComPort)};
        return *controller;
    }

    static sim::SimulatorConfig InBootLoader(const char* fault = nullptr) {
        sim::SimulatorConfig c;
        c.bootLoader = true;
        std::string error;
        if (fault) {
            EXPECT_TRUE(c.faults.Add(fault, error)) << error;
        }
        return c;
    }
    static sim::SimulatorConfig WithFault(const char* fault) {
        sim::SimulatorConfig c = InBootLoader(fault);
        c.bootLoader = false;
        return c;
    }

    // Runs brenvoltctl with `args` (after the link options when `withLink`).
    Result Run(std::vector<std::string> args, bool withLink = true, int limitMs = 30000) {
        if (withLink) args.insert(args.begin(), link.begin(), link.end());
        Result r;
        Child child;
        const std::uint32_t start = platform::TickCount();
        EXPECT_TRUE(child.Spawn(kCtl, args));
        r.out = child.ReadAllOut(limitMs);
        r.err = child.ReadAllErr(2000);
        r.status = child.Wait(limitMs);
        r.ms = platform::TicksSince(start);
        return r;
    }

    static std::string Describe(const Result& r) { return "status " + std::to_string(r.status) + "\n" + r.err; }

    PrivateHome home;
    std::unique_ptr<sim::Simulator> controller;
    std::vector<std::string> link;
};

TEST_F(CtlTest, StateAndSettingsAreTheControllersRegistersDecodedAsTheMonitorShowsThem) {
    sim::Simulator& sim = StartSim();
    const char sep = platform::DecimalSeparator();

    const Result state = Run({"state"});
    ASSERT_EQ(state.status, 0) << Describe(state);
    const auto regs = sim.StateRegs();
    EXPECT_EQ(state.out, tools::AlignedRows(tools::StateRows(monitor::DecodeState(regs, sep))));
    EXPECT_NE(state.out.find("Клапан 1:"), std::string::npos);

    const Result stateJson = Run({"--json", "state"});
    ASSERT_EQ(stateJson.status, 0) << Describe(stateJson);
    const JsonValue s = Json(stateJson.out);
    EXPECT_EQ(s["command"].text, "state");
    EXPECT_TRUE(s["ok"].flag);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(s["sensors"][n]["code"].Int(), regs[Sensor1State + n]);
        EXPECT_EQ(s["sensors"][n]["text"].text, monitor::SensorText(regs[Sensor1State + n]));
    }
    EXPECT_EQ(s["valves"][0]["text"].text, "Открыт");
    EXPECT_EQ(s["version"].text, monitor::VersionText(regs[SoftVersion]));
    EXPECT_EQ(s["checksum"].text, monitor::ChecksumText(regs[SoftCS]));
    EXPECT_EQ(s["inputs"]["raw"].Int(), regs[Inputs]);

    const Result settings = Run({"settings"});
    ASSERT_EQ(settings.status, 0) << Describe(settings);
    const auto setup = sim.SetupRegs();
    EXPECT_EQ(settings.out, tools::AlignedRows(tools::SetupRows(monitor::DecodeSetup(setup, sep))));

    const Result settingsJson = Run({"settings", "--json"});
    ASSERT_EQ(settingsJson.status, 0) << Describe(settingsJson);
    const JsonValue j = Json(settingsJson.out);
    EXPECT_EQ(j["serial"].Int(), sim::kDefaultSerialNumber);
    EXPECT_EQ(j["motor_time_ms"].Int(), setup[MotorTime]);
    EXPECT_EQ(j["clean_time_s"].Int(), setup[CleanTime]);
    EXPECT_TRUE(PythonAccepts(stateJson.out + settingsJson.out));
    EXPECT_EQ(state.err + settings.err, "");
}

TEST_F(CtlTest, SavedSettingsOverAPseudoTerminalAliasAreUsedAndNeverWritten) {
    sim::SimulatorConfig config;
    config.address = 3;
    StartSim(config, false);
    const std::string ini = "Brenvolt/Brenvolt.ini";
    std::filesystem::create_directories(home.DataHome() + "/Brenvolt");
    const std::string saved = "[Port]\r\nComPort=" + std::to_string(kComPort) +
                              "\r\nTimeout=300\r\nType=1\r\n[SETUP]\r\nSlave=3\r\n";
    home.Write("data/" + ini, saved);

    const Result fromSettings = Run({"--json", "state"}, false);
    ASSERT_EQ(fromSettings.status, 0) << Describe(fromSettings);
    EXPECT_EQ(Json(fromSettings.out)["valves"][1]["text"].text, "Открыт");

    // An option wins for this run only.
    const Result otherSlave = Run({"--slave", "4", "--timeout", "100", "state"}, false);
    EXPECT_EQ(otherSlave.status, 1);
    EXPECT_NE(otherSlave.err.find("Не прочитаны данные: 4"), std::string::npos) << otherSlave.err;
    EXPECT_EQ(home.Read("data/" + ini), saved) << "the monitor's settings are never written";

    // Without saved settings and without options there is no link to use.
    std::filesystem::remove(home.DataHome() + "/" + ini);
    const Result none = Run({"state"}, false);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--com N or --tcp"), std::string::npos) << none.err;
    EXPECT_FALSE(std::filesystem::exists(home.DataHome() + "/" + ini)) << "no settings file is created";
}

TEST_F(CtlTest, SetWritesOnlyWhatDiffersAndCloseMovesTheValves) {
    sim::Simulator& sim = StartSim();
    const std::uint16_t alarmTime = sim.SetupRegs()[AlarmTime];

    const Result set = Run({"--json", "set", "motor-time=0,5", "valves=in-turn",
                            "alarm-time=" + std::to_string(alarmTime)});
    ASSERT_EQ(set.status, 0) << Describe(set);
    const JsonValue j = Json(set.out);
    ASSERT_EQ(j["changed"].items.size(), 2u) << set.out;
    EXPECT_EQ(j["changed"][0].text, "motor-time");
    EXPECT_EQ(j["changed"][1].text, "valves");
    EXPECT_EQ(j["settings"]["motor_time_ms"].Int(), 500) << "read back from the controller";
    EXPECT_EQ(sim.SetupRegs()[MotorTime], 500);
    EXPECT_EQ(sim.SetupRegs()[Config0] & kConfigValvesInTurn, kConfigValvesInTurn);
    EXPECT_EQ(sim.SetupRegs()[AlarmTime], alarmTime);

    const Result again = Run({"set", "motor-time=0.500", "valves=in-turn"});
    ASSERT_EQ(again.status, 0) << Describe(again);
    EXPECT_EQ(again.out.rfind("changed: nothing\n", 0), 0u) << again.out;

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
    EXPECT_EQ(Run({"--slave", "9", "beep"}).status, 0);
}

enum class Route { kPackageOverTcp, kHexOverPty };

class CtlBootTest : public CtlTest, public ::testing::WithParamInterface<Route> {};

TEST_P(CtlBootTest, RestartFlashCheckAndStartShowTheNewVersion) {
    const bool tcp = GetParam() == Route::kPackageOverTcp;
    sim::Simulator& sim = StartSim({}, tcp);
    testsupport::TempDir files;
    std::string file;
    std::uint16_t version;
    if (tcp) {
        version = 0x0206;
        file = files.file("update.FENK");
        files.write("update.FENK", testsupport::PackageBytes(testsupport::SampleImage({.length = 6144, .version = version})));
    } else {
        version = 0x0207;
        file = files.file("firmware.hex");
        files.write("firmware.hex", testsupport::FirmwareHex(testsupport::SampleImage(
                                        {.length = 5001, .version = version, .complete = false})));
    }

    EXPECT_EQ(Run({"boot-info"}).status, 1) << "the application runs: no boot loader answers";
    const Result restart = Run({"restart"});
    ASSERT_EQ(restart.status, 0) << Describe(restart);
    EXPECT_TRUE(sim.InBootLoader());

    const Result info = Run({"--json", "boot-info"});
    ASSERT_EQ(info.status, 0) << Describe(info);
    const JsonValue record = Json(info.out);
    EXPECT_TRUE(record["valid"].flag);
    EXPECT_EQ(record["device"].text, "BRENVOLT");
    EXPECT_EQ(record["version_raw"].Int(), sim::kDefaultSoftVersion);
    EXPECT_EQ(record["hw_id"].Int(), 7);

    const Result flash = Run({"--json", "flash", file});
    ASSERT_EQ(flash.status, 0) << Describe(flash);
    const JsonValue done = Json(flash.out);
    EXPECT_EQ(done["result"].text,
              "Обновление ПО выполнено успешно ...\nПО записано и проверено: контрольная сумма в норме.");
    EXPECT_EQ(done["app_sum"].text, "0x00000000");
    EXPECT_EQ(done["written"].Int(), tcp ? 6144 : 5004) << "a HEX image is padded to whole words";
    EXPECT_NE(flash.err.find("Выполняется обновление ПО ..."), std::string::npos) << flash.err;
    EXPECT_NE(flash.err.find("100%"), std::string::npos) << "the progress bar reaches its end";
    EXPECT_EQ(flash.err.find("Внимание"), std::string::npos) << "same board, newer version: no question";

    EXPECT_EQ(Run({"app-sum"}).out, "Програмное обеспечение в норме !\n");
    const Result start = Run({"start-app"});
    ASSERT_EQ(start.status, 0) << Describe(start);
    EXPECT_FALSE(sim.InBootLoader());
    const Result state = Run({"--json", "state"});
    ASSERT_EQ(state.status, 0) << Describe(state);
    EXPECT_EQ(Json(state.out)["version"].text, monitor::VersionText(version));
    EXPECT_TRUE(PythonAccepts(info.out + flash.out + state.out));
}

INSTANTIATE_TEST_SUITE_P(Files, CtlBootTest, ::testing::Values(Route::kPackageOverTcp, Route::kHexOverPty),
                         [](const auto& p) {
                             return p.param == Route::kPackageOverTcp ? "PackageOverTcp" : "HexOverPty";
                         });

TEST_F(CtlTest, AnUpdateThatDoesNotFitIsWrittenOnlyWithConsent) {
    sim::Simulator& sim = StartSim(InBootLoader());
    const std::vector<std::uint8_t> factory = sim.FlashImage();
    testsupport::TempDir files;
    files.write("board9.fenk", testsupport::PackageBytes(testsupport::SampleImage({.version = 0x0300, .hwId = 9})));
    files.write("old.fenk", testsupport::PackageBytes(testsupport::SampleImage({.version = 0x0103})));

    const Result board = Run({"flash", files.file("board9.fenk")});
    EXPECT_EQ(board.status, 1);
    EXPECT_NE(board.err.find("Файл \"" + files.file("board9.fenk") +
                             "\" содержит обновление для другой версии платы (9)! После обновления устройство "
                             "будет неработоспособно !\n Хотите продолжить?"),
              std::string::npos)
        << board.err;
    EXPECT_NE(board.err.find("--yes"), std::string::npos);
    const Result older = Run({"flash", files.file("old.fenk")});
    EXPECT_EQ(older.status, 1);
    EXPECT_NE(older.err.find("Действительно записать обновление версии 1.3 вместо 1.4 ?"), std::string::npos)
        << older.err;
    EXPECT_EQ(sim.FlashImage(), factory) << "nothing was written";

    const Result yes = Run({"flash", "--yes", files.file("old.fenk")});
    ASSERT_EQ(yes.status, 0) << Describe(yes);
    EXPECT_NE(yes.err.find("Действительно записать"), std::string::npos) << "the question is still shown";
    EXPECT_EQ(sim.FlashImage()[updater::DeviceInfoOffset + 20], 0x03) << "version 1.3 is installed";
}

// With a time-out of 500 ms or more the unanswered ping fills the whole work
// cycle; the restart is sent all the same.
TEST_F(CtlTest, RestartIsSentWhenThePingTakesTheWholeCycle) {
    sim::Simulator& sim = StartSim();  // the application runs: no boot loader answers the ping
    const Result restart = Run({"--timeout", "600", "restart"});
    ASSERT_EQ(restart.status, 0) << Describe(restart);
    EXPECT_TRUE(sim.InBootLoader());
}

// A file that can never be written is refused with its reason before the
// line is touched: COM200 names no device, so an open would fail.
TEST_F(CtlTest, FlashRefusesAFileThatCannotBeWrittenBeforeItConnects) {
    testsupport::TempDir files;
    files.write("large.fenk", testsupport::PackageBytes(testsupport::SampleImage({.length = 28000})));
    std::string hex = testsupport::FirmwareHex(testsupport::SampleImage({.length = 2000}));
    char& digit = hex[hex.find("\r\n", 20) - 1];  // the checksum of line 2
    digit = digit == '0' ? '1' : '0';
    files.write("bad.hex", hex);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"large.fenk", "Не удалось обновить ПО ...\nОбраз ПО занимает 28000 байт, а в контроллер помещается не "
                       "более 27648 байт (файл \"" + files.file("large.fenk") + "\")."},
        {"bad.hex", "Не удалось прочитать из файла \"" + files.file("bad.hex") + "\"\nОшибка контрольной суммы в "
                    "строке 2: записано " + hex.substr(hex.find("\r\n", 20) - 2, 2) + ", должно быть "},
    };
    for (const auto& [name, message] : cases) {
        const Result flash = Run({"--com", "200", "flash", "--yes", files.file(name)}, false);
        EXPECT_EQ(flash.status, 1) << name;
        EXPECT_EQ(flash.err.rfind("brenvoltctl: " + message, 0), 0u) << flash.err;
        EXPECT_EQ(flash.err.find("Ошибка открытия порта"), std::string::npos) << flash.err;
    }
}

// The question on a terminal, in-process: the answer comes through a pipe.
TEST_F(CtlTest, TheQuestionIsAskedOnATerminalAndANoWritesNothing) {
    sim::Simulator& sim = StartSim(InBootLoader());
    const std::vector<std::uint8_t> factory = sim.FlashImage();
    testsupport::TempDir files;
    files.write("old.fenk", testsupport::PackageBytes(testsupport::SampleImage({.version = 0x0102})));

    for (const char* answer : {"n\n", "да\n"}) {
        int answers[2];
        ASSERT_EQ(pipe(answers), 0);
        ASSERT_TRUE(simtest::WriteAll(answers[1], std::vector<std::uint8_t>(answer, answer + std::strlen(answer))));
        close(answers[1]);
        std::ostringstream out, err;
        std::atomic<bool> interrupted{false};
        tools::CtlConsole console{out, err};
        console.inFd = answers[0];
        console.interactive = true;
        console.progressInPlace = true;
        console.interrupted = &interrupted;
        std::vector<std::string> args = link;
        args.insert(args.end(), {"flash", files.file("old.fenk")});
        const int status = tools::RunBrenvoltCtl(args, console);
        close(answers[0]);
        EXPECT_NE(err.str().find("Внимание: Действительно записать обновление версии 1.2 вместо 1.4 ? [y/N] "),
                  std::string::npos)
            << err.str();
        if (answer[0] == 'n') {
            EXPECT_EQ(status, 1);
            EXPECT_NE(err.str().find("not confirmed"), std::string::npos);
            EXPECT_EQ(sim.FlashImage(), factory);
        } else {
            EXPECT_EQ(status, 0) << err.str();
            EXPECT_EQ(out.str(), "Програмное обеспечение в норме !\n");
            EXPECT_NE(err.str().find("\r[##############################] 100%  4096/4096\n"), std::string::npos)
                << "on a terminal the bar is redrawn in place";
        }
    }
    EXPECT_EQ(sim.FlashImage()[updater::DeviceInfoOffset + 20], 0x02) << "version 1.2 is installed";
}

TEST_F(CtlTest, ASilentControllerFailsWithinTheTimeOut) {
    StartSim(WithFault("silent"));
    const Result state = Run({"--timeout", "200", "state"});
    EXPECT_EQ(state.status, 1);
    EXPECT_LT(state.ms, 5000u);
    EXPECT_EQ(state.out, "");
    EXPECT_NE(state.err.find("Порт открыт. Устройство не подключено ..."), std::string::npos) << state.err;
    EXPECT_NE(state.err.find("Не прочитаны данные: 1"), std::string::npos) << state.err;

    const Result json = Run({"--timeout", "200", "--json", "close"});
    EXPECT_EQ(json.status, 1);
    const JsonValue failure = Json(json.out);
    EXPECT_FALSE(failure["ok"].flag);
    EXPECT_EQ(failure["command"].text, "close");
    EXPECT_FALSE(failure["details"].items.empty());

    const Result restart = Run({"--timeout", "200", "restart"});
    EXPECT_EQ(restart.status, 1);
    EXPECT_NE(restart.err.find("Не удалось выполнить MODBUS команду ..."), std::string::npos) << restart.err;

    const Result boot = Run({"--timeout", "200", "app-sum"});
    EXPECT_EQ(boot.status, 1);
    EXPECT_LT(boot.ms, 5000u);
    EXPECT_NE(boot.err.find("no boot loader answers"), std::string::npos) << boot.err;
}

// A line that loses every other reply: each read waits for the thread's
// next attempt, as the windows do, and gets its answer every time, whichever
// of the cycle's requests the line happens to lose.
TEST_F(CtlTest, ReadsRideOutALineThatLosesEveryOtherReply) {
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
        for (int run = 0; run < 3; ++run) {
            const Result r = Run({c.command});
            EXPECT_EQ(r.status, 0) << "run " << run << ": " << Describe(r);
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        }
    }
}

// The update on that line: identification comes through, and the first
// block whose reply is lost ends the update (the controller may refuse to
// program a block twice); the message names that block.
TEST_F(CtlTest, FlashOnALineThatLosesEveryOtherReplyStopsAtTheBlockNamed) {
    StartSim(InBootLoader("every-other"));
    testsupport::TempDir files;
    files.write("update.fenk", testsupport::PackageBytes(testsupport::SampleImage({.length = 6144, .version = 0x0206})));
    const Result flash = Run({"flash", files.file("update.fenk")});
    EXPECT_EQ(flash.status, 1);
    EXPECT_NE(flash.err.find("Выполняется обновление ПО ..."), std::string::npos) << "past identification\n"
                                                                                 << flash.err;
    const std::size_t at = flash.err.find("(block ");
    ASSERT_NE(at, std::string::npos) << flash.err;
    const int block = std::atoi(flash.err.c_str() + at + 7);
    ASSERT_GE(block, 1);
    const std::uint32_t address = 0x08001000u + 128u * static_cast<std::uint32_t>(block - 1);
    char named[96];
    std::snprintf(named, sizeof named, "(block %d of 48 at 0x%08X (%u) was not confirmed", block, address, address);
    EXPECT_NE(flash.err.find(named), std::string::npos) << flash.err;
    EXPECT_NE(flash.err.find("Не удалось записать FLASH адрес " + std::to_string(address)), std::string::npos)
        << flash.err;
}

TEST_F(CtlTest, WatchPrintsEachChangeAndEndsAtItsCountOrOnCtrlC) {
    sim::Simulator& sim = StartSim();
    {
        Child child;
        std::vector<std::string> args = link;
        args.insert(args.end(), {"watch", "--json", "--count", "2"});
        ASSERT_TRUE(child.Spawn(kCtl, args));
        const JsonValue first = Json(child.ReadLine(10000));
        EXPECT_EQ(first["event"].text, "state");
        EXPECT_EQ(first["sensors"][1]["code"].Int(), kSensorNormal);
        sim.TripSensor(2);
        const JsonValue second = Json(child.ReadLine(10000));
        EXPECT_EQ(second["sensors"][1]["text"].text, "Срабатывание (затопление)");
        EXPECT_EQ(child.Wait(5000), 0);
    }
    sim.ClearSensor(2);
    Child child;
    std::vector<std::string> args = link;
    args.push_back("watch");
    ASSERT_TRUE(child.Spawn(kCtl, args));
    const std::string line = child.ReadLine(10000);
    EXPECT_NE(line.find("  Датчик 1:"), std::string::npos) << line;
    EXPECT_EQ(line.find(':'), 2u) << "each line starts with the time";
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.Wait(5000), 0) << "Ctrl-C is how a watch ends";
}

TEST_F(CtlTest, CtrlCDuringAFlashStopsAfterTheBlockBeingWritten) {
    // Every reply 40 ms late: 20 KiB take about 6 s.
    sim::Simulator& sim = StartSim(InBootLoader("delay:40"));
    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 20480, .version = 0x0500});
    testsupport::TempDir files;
    files.write("big.fenk", testsupport::PackageBytes(image));

    Child child;
    std::vector<std::string> args = link;
    args.insert(args.end(), {"flash", files.file("big.fenk")});
    ASSERT_TRUE(child.Spawn(kCtl, args));
    ASSERT_EQ(child.ReadErrLine(10000), "Выполняется обновление ПО ...");
    ASSERT_EQ(child.ReadErrLine(5000).find("[....."), 0u) << "the first bar";
    ASSERT_TRUE(child.Signal(SIGINT));
    const std::uint32_t signalled = platform::TickCount();
    EXPECT_EQ(child.Wait(5000), 130);
    EXPECT_LT(platform::TicksSince(signalled), testsupport::kEndAfterSignalMs);
    const std::string err = child.ReadAllErr(1000);
    // The block under way ends whole when it can within the moment Ctrl-C
    // allows, and is cut off otherwise.
    const bool whole = err.find("stopped after the block being written") != std::string::npos;
    if (whole) {
        EXPECT_NE(err.find("Не удалось обновить ПО ..."), std::string::npos) << err;
    } else {
        EXPECT_NE(err.find("interrupted; the block being written was cut off"), std::string::npos) << err;
    }

    // Whole blocks of the new image from the start, erased flash after them
    // (the boot loader erases the application area with the first block): a
    // block cut off is never written in part.
    const std::vector<std::uint8_t> flash = sim.FlashImage();
    std::size_t written = 0;
    while (written < image.size() &&
           std::equal(image.begin() + written, image.begin() + written + 128, flash.begin() + written))
        written += 128;
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, image.size()) << "stopped before the end";
    EXPECT_TRUE(std::all_of(flash.begin() + written, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// Ctrl-C while the worker thread waits for a boot loader that is slow to
// answer: the process does not wait for the exchange to end.
TEST_F(CtlTest, CtrlCEndsAWaitForASlowBootLoaderAtOnce) {
    StartSim(InBootLoader("delay:4000"));
    testsupport::TempDir files;
    files.write("fw.fenk", testsupport::PackageBytes(testsupport::SampleImage({.length = 4096})));
    struct Case {
        std::vector<std::string> args;
        std::uint32_t signalAfterMs;
    };
    const std::vector<Case> cases = {
        {{"boot-info"}, 800},                          // in the first ping
        {{"app-sum"}, 800},
        {{"flash", "--yes", files.file("fw.fenk")}, 5000},  // in the identify request
    };
    for (const Case& c : cases) {
        Child child;
        std::vector<std::string> args = link;
        args.insert(args.end(), {"--timeout", "5000"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(child.Spawn(kCtl, args));
        platform::SleepMs(c.signalAfterMs);
        ASSERT_EQ(child.Wait(0), -1) << c.args[0] << " still waits";
        ASSERT_TRUE(child.Signal(SIGINT));
        const std::uint32_t signalled = platform::TickCount();
        EXPECT_EQ(child.Wait(5000), 130) << c.args[0];
        EXPECT_LT(platform::TicksSince(signalled), testsupport::kEndAfterSignalMs) << c.args[0];
        EXPECT_NE(child.ReadAllErr(1000).find("brenvoltctl: interrupted"), std::string::npos) << c.args[0];
    }
}

// A name server that never answers, on a loopback address of its own (so
// tests running at the same time do not meet), and a resolv.conf naming it
// with the usual time-out: 5 s a try, two tries.
class SilentNameServer {
public:
    explicit SilentNameServer(const testsupport::TempDir& dir) {
        for (unsigned attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
            const unsigned n = (static_cast<unsigned>(getpid()) * 31u + attempt * 7919u) % 60000u;
            address_ = "127.53." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(53);
            inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
            if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
                fd_ = fd;
            } else {
                error_ = std::string("cannot listen on ") + address_ + ":53: " + std::strerror(errno);
                close(fd);
                if (errno != EADDRINUSE) break;
            }
        }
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
    const std::vector<std::string> args = {"--tcp", "gateway.brenvolt.test", "state"};

    // The lookup gives up on its own within the 4 s the link gets to open:
    // the open fails, it does not run out of time.
    {
        Child child;
        const std::uint32_t start = platform::TickCount();
        ASSERT_TRUE(child.Spawn(kUnshare, dns.Wrapped(kCtl, args)));
        EXPECT_EQ(child.Wait(20000), 1);
        EXPECT_LT(platform::TicksSince(start), 4000u);
        const std::string err = child.ReadAllErr(1000);
        EXPECT_NE(err.find(StatusText(TS_OPEN_ERROR)), std::string::npos) << err;
        EXPECT_EQ(err.find("no connection within"), std::string::npos) << err;
    }
    // Ctrl-C during the lookup ends the program at once.
    {
        Child child;
        ASSERT_TRUE(child.Spawn(kUnshare, dns.Wrapped(kCtl, args)));
        platform::SleepMs(1000);
        ASSERT_EQ(child.Wait(0), -1) << "still looking the name up";
        ASSERT_TRUE(child.Signal(SIGINT));
        const std::uint32_t signalled = platform::TickCount();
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
    for (const auto sink : {testsupport::StdOut::kFullDevice, testsupport::StdOut::kClosedPipe}) {
        const bool full = sink == testsupport::StdOut::kFullDevice;
        for (std::vector<std::string> args : commands) {
            const std::string name = args.front() + " " + args.back() + (full ? " >/dev/full" : " |");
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
    EXPECT_EQ(controller->SetupRegs()[AlarmTime], 7) << "the write itself was done";
}

TEST_F(CtlTest, TheTrafficLogGoesToTheFileAsked) {
    StartSim();
    const std::string log = home.Path("traffic.log");
    const Result r = Run({"--log", log, "state"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(home.Read("traffic.log").find("Посылаем запрос длиной: 8, ждем в ответ 69 байтов..."),
              std::string::npos);
    const Result nowhere = Run({"--log", home.Path("no/such/folder/t.log"), "state"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("traffic log"), std::string::npos);
    // A FIFO nobody reads would block the open for ever; it is refused at once.
    ASSERT_EQ(mkfifo(home.Path("fifo.log").c_str(), 0644), 0);
    const Result fifo = Run({"--log", home.Path("fifo.log"), "state"}, true, 10000);
    EXPECT_EQ(fifo.status, 1) << Describe(fifo);
    EXPECT_NE(fifo.err.find("traffic log"), std::string::npos);
}

TEST_F(CtlTest, BadCommandLinesExitWithTwoAndPrintNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--tcp", "127.0.0.1:9", "status"}, {"--com", "0", "state"}, {"--tcp", "h", "set", "speed=1"},
    };
    for (const auto& args : cases) {
        const Result r = Run(args, false);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
    const Result help = Run({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("flash FILE [--yes]"), std::string::npos);
}

}  // namespace
