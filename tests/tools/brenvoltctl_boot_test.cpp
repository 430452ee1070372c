// brenvoltctl's boot-loader commands as a process against the stand-in
// controller: the round of restart, flash, checksum and start, the update
// questions, a flash on a line that loses replies, and Ctrl-C during a flash
// or a wait for a slow boot loader.
#include "brenvoltctl_fixture.h"

namespace {

using namespace ctltest;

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
    EXPECT_EQ(Json(state.out)["version"].text, device::VersionText(version));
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
    EXPECT_EQ(sim.FlashImage()[protocol::DeviceInfoOffset + 20], 0x03) << "version 1.3 is installed";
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
    EXPECT_EQ(sim.FlashImage()[protocol::DeviceInfoOffset + 20], 0x02) << "version 1.2 is installed";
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

}  // namespace
