// fenk-pack: its command line, build and unpack round trips, the info lines,
// and bad input that must leave no file behind. Most cases run in-process;
// the program itself is run for its exit status and streams.
#include "tools/fenk_pack.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/firmware_image.h"
#include "support/program_run.h"
#include "support/served_pipe.h"
#include "support/temp_dir.h"
#include "firmware/package.h"

using testsupport::SampleImage;

namespace {

// Path of the built fenk-pack program, used by the runs that start it as a separate process.
const std::string kProgram = testsupport::ExecutableName(BRENVOLT_BINARY_DIR "/tools/fenk-pack");


// Exit status and the full text of both output streams of one run.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Calls tools::RunFenkPack directly with string streams, so no process is started and its return
// value stands in for the exit status.
Outcome RunInProcess(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = tools::RunFenkPack(args, out, err);
    return {status, out.str(), err.str()};
}

// Runs the program with its output streams in files; a program still running
// after 20 s is killed and gives status -1.
Outcome RunProgram(const std::vector<std::string>& args) {
    const testsupport::ProgramRun run = testsupport::RunProgramTo(kProgram, args);
    return {run.status, run.out, run.err};
}

// File names in the folder. Comparing listings before and after a run proves that no output or
// temporary file was left behind.
std::set<std::string> Listing(const testsupport::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// Turns bytes into a string so they can be compared with dir.read, which returns file contents as
// a string.
std::string Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Puts a path in double quotes the way the program's messages quote it.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Help must work in-process as --help and as a program with -h after a command, exit 0, and name
// each command and the exit statuses.
TEST(FenkPackTest, HelpNamesEveryCommand) {
    for (const auto& run : {RunInProcess({"--help"}), RunProgram({"build", "-h"})}) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const char* word : {"build INPUT -o OUTPUT.fenk", "image INPUT -o OUTPUT.bin", "info INPUT",
                                 "0x08001000", "Exit status"})
            EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

// Whatever is printed, a failed write to standard output ends the run with status 1 and exactly
// this one-line message.
TEST(FenkPackTest, OutputThatCannotBeWrittenFailsWithAMessage) {
    testsupport::TempDir dir;
    dir.write("fw.fenk", testsupport::PackageBytes(SampleImage({})));
#ifdef _WIN32
    const auto sinks = {testsupport::StdOut::kClosedPipe};  // no full device there
#else
    const auto sinks = {testsupport::StdOut::kFullDevice, testsupport::StdOut::kClosedPipe};
#endif
    for (const auto sink : sinks) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"info", dir.file("fw.fenk")},
                                                     std::vector<std::string>{"--help"}}) {
            const testsupport::ProgramRun run = testsupport::RunProgramTo(kProgram, args, sink);
            EXPECT_EQ(run.status, 1) << args[0] << " " << static_cast<int>(sink);
            EXPECT_EQ(run.err, "fenk-pack: cannot write to standard output\n") << args[0];
        }
    }
}

TEST(FenkPackTest, CtrlCEndsAWaitWithStatus130) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFO to wait on, and Ctrl-C reaches only programs on the console of the one who "
                    "presses it; a test under Wine has no console";
#else
    // A FIFO that nobody writes: a reader that opens it waits for a writer.
    testsupport::TempDir dir;
    const std::string fifo = dir.file("fw.hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string program = kProgram;
    const pid_t pid = testsupport::StartChild(program, {"info", fifo}, testsupport::kSameStream,
                                              testsupport::kSameStream, testsupport::kNullStream);
    ASSERT_GT(pid, 0);
    // Gives the child 300 ms to reach the open of the FIFO before its state is checked.
    platform::SleepMs(300);
    int status = 0;
    // If it has already exited, it refused the FIFO outright with status 1, and there is no wait
    // to interrupt.
    if (waitpid(pid, &status, WNOHANG) == pid) {
        // It does not wait at all: a FIFO is refused as input.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        return;
    }
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const std::uint32_t signalled = platform::TickCount();
    pid_t done = 0;
    // Polls every 2 ms for up to 5000 ms. A child still running after that is killed and reaped,
    // so no process is left behind.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && platform::TicksSince(signalled) < 5000)
        platform::SleepMs(2);
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_LT(platform::TicksSince(signalled), testsupport::kEndAfterSignalMs);
    // A normal exit shows the program caught SIGINT and chose status 130, rather than being ended
    // by the signal itself.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 130);
#endif
}

// Unknown commands, a missing input or output, a doubled input or output, and options a command
// does not take all give status 2, no output, and a pointer to "fenk-pack --help".
TEST(FenkPackTest, CommandLinesItDoesNotUnderstand) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"pack", "fw.hex"},
        {"build", "fw.hex"},
        {"build", "-o"},
        {"build", "-o", "out.fenk"},
        {"image", "a.fenk", "b.fenk", "-o", "c.bin"},
        {"image", "a.fenk", "-o", "b.bin", "--output", "c.bin"},
        {"info", "a.fenk", "-o", "b.txt"},
        {"info", "a.fenk", "--verbose"},
    };
    for (const auto& args : cases) {
        const Outcome run = RunInProcess(args);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("fenk-pack --help"), std::string::npos);
    }
}

class FenkPackFilesTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

// build, then image, as the real program. The package must equal what BuildPackage makes from the
// updater's own preparation of the HEX file, and unpacking must give that image back.
TEST_F(FenkPackFilesTest, HexToPackageToImage) {
    const auto image = SampleImage({.length = 9001, .complete = false});
    dir.write("fw.hex", testsupport::FirmwareHex(image, "\n"));
    const Outcome built = RunProgram({"build", dir.file("fw.hex"), "-o", dir.file("fw.fenk")});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out + built.err, "");

    // The package holds what the updater would prepare from the HEX file.
    const firmware::PreparedImage fromHex = firmware::PrepareImage(dir.file("fw.hex"));
    ASSERT_TRUE(fromHex.ok);
    // The sample's 9001 bytes come back from preparation as a 9004-byte image.
    EXPECT_EQ(fromHex.image.size(), 9004u);
    std::vector<std::uint8_t> package;
    ASSERT_TRUE(firmware::BuildPackage(fromHex.image, package));
    EXPECT_EQ(dir.read("fw.fenk"), Bytes(package));

    // --output is accepted as the long form of -o.
    const Outcome unpacked = RunProgram({"image", dir.file("fw.fenk"), "--output", dir.file("fw.bin")});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(dir.read("fw.bin"), Bytes(fromHex.image));
    // image also accepts a HEX file directly and gives the same bytes as going through the
    // package.
    ASSERT_EQ(RunInProcess({"image", dir.file("fw.hex"), "-o", dir.file("hex.bin")}).status, 0);
    EXPECT_EQ(dir.read("hex.bin"), Bytes(fromHex.image));
    // Only the four expected files remain, so no temporary file is left over.
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"fw.hex", "fw.fenk", "fw.bin", "hex.bin"}));
}

TEST_F(FenkPackFilesTest, PlainImageToPackageAndInfo) {
    const auto image = SampleImage({.length = 3001, .device = "BV-4", .cpu = "STM32F030K6T6",
                                    .version = 0x010C, .hwId = 12, .complete = false});
    dir.write("app.BIN", Bytes(image));
    // -o may come before the input.
    ASSERT_EQ(RunInProcess({"build", "-o", dir.file("app.fenk"), dir.file("app.BIN")}).status, 0);

    const firmware::PreparedImage prepared = firmware::PrepareImage(dir.file("app.fenk"));
    ASSERT_TRUE(prepared.ok) << prepared.message;
    const std::string packageSum = protocol::Hex8Text(prepared.packageSum);
    const Outcome info = RunProgram({"info", dir.file("app.fenk")});
    EXPECT_EQ(info.status, 0);
    // The info lines come in a fixed order. Version 0x010C is shown as "1.12", and the size and
    // length both show the prepared 3004 bytes.
    EXPECT_EQ(info.out, "format: package\n"
                        "device: BV-4\n"
                        "version: 1.12\n"
                        "cpu: STM32F030K6T6\n"
                        "board: 12\n"
                        "size: 3004\n"
                        "corr_code: " + protocol::Hex8Text(prepared.Info().corrCode) + "\n"
                        "length: 3004\n"
                        "image_sum: 00000000\n"
                        "package_sum: " + packageSum + "\n");
    EXPECT_EQ(info.err, "");
    // The stored sum is the one over the scrambled data in the file.
    const std::string file = dir.read("app.fenk");
    EXPECT_EQ(packageSum, protocol::Hex8Text(protocol::WordSum(
                              reinterpret_cast<const std::uint8_t*>(file.data()) + 12, 3004)));

    // The same image as HEX gives the same leading lines with "format: hex" and no package_sum
    // line.
    dir.write("app.hex", testsupport::FirmwareHex(image));
    const Outcome hexInfo = RunInProcess({"info", dir.file("app.hex")});
    EXPECT_EQ(hexInfo.status, 0);
    EXPECT_EQ(hexInfo.out.substr(0, hexInfo.out.find("corr_code")),
              "format: hex\ndevice: BV-4\nversion: 1.12\ncpu: STM32F030K6T6\nboard: 12\nsize: 3004\n");
    EXPECT_EQ(hexInfo.out.find("package_sum"), std::string::npos);
    EXPECT_NE(hexInfo.out.find("image_sum: 00000000\n"), std::string::npos);
}

// info and image take a plain image too, told by its extension or, under any
// other name, by its first bytes, as build does.
TEST_F(FenkPackFilesTest, EveryCommandTellsTheInputByItsContent) {
    const auto image = SampleImage({.length = 2001, .version = 0x0105, .complete = false});
    // The lambda writes app.bin and returns its path, so the expected image is prepared from the
    // plain file itself.
    const firmware::PreparedImage expected = firmware::PreparePlainImage([&] {
        dir.write("app.bin", Bytes(image));
        return dir.file("app.bin");
    }());
    ASSERT_TRUE(expected.ok) << expected.message;
    dir.write("app.img", Bytes(image));
    dir.write("hex.txt", testsupport::FirmwareHex(image));
    dir.write("pkg.dat", testsupport::PackageBytes(expected.image));
    // .bin is known by its extension. .img, .txt and .dat must be recognised by their first bytes
    // as plain, HEX and package.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"app.bin", "plain"}, {"app.img", "plain"}, {"hex.txt", "hex"}, {"pkg.dat", "package"}};
    for (const auto& [name, format] : inputs) {
        const Outcome info = RunInProcess({"info", dir.file(name)});
        EXPECT_EQ(info.status, 0) << name << ": " << info.err;
        EXPECT_EQ(info.out.substr(0, info.out.find("cpu:")), "format: " + format + "\ndevice: BRENVOLT\nversion: 1.5\n")
            << name;
        EXPECT_NE(info.out.find("length: 2004\nimage_sum: 00000000\n"), std::string::npos) << name;
        const Outcome unpacked = RunInProcess({"image", dir.file(name), "-o", dir.file("out.bin")});
        ASSERT_EQ(unpacked.status, 0) << name << ": " << unpacked.err;
        EXPECT_EQ(dir.read("out.bin"), Bytes(expected.image)) << name;
    }
    // Under its own extension a file is read as what the name says, and the
    // reason tells what was wrong with it.
    dir.write("bin.hex", Bytes(image));
    const Outcome wrong = RunInProcess({"info", dir.file("bin.hex")});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "Не удалось прочитать из файла " + Quoted(dir.file("bin.hex")) +
                             "\nСтрока 1 не начинается с ':'\n");
}

TEST_F(FenkPackFilesTest, BadInputLeavesNoOutput) {
    const auto image = SampleImage({.length = 2048});
    dir.write("bad-sum.fenk", testsupport::PackageBytes(image, {.setSum = true, .sum = 1}));
    dir.write("short.hex", testsupport::FirmwareHex(SampleImage({.length = 1025})));
    dir.write("broken.hex", testsupport::FirmwareHex(image).substr(0, 300));
    dir.write("short.bin", Bytes(image).substr(0, 1000));
    // 27649 bytes become a 27652-byte image, which is larger than the 27648-byte application area.
    dir.write("large.bin", Bytes(SampleImage({.length = 27649})));
    // Each failing run below targets old.fenk, so its text must survive unchanged.
    dir.write("old.fenk", "the old package");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string out = dir.file("old.fenk");
    const std::vector<Case> cases = {
        {{"build", dir.file("none.hex"), "-o", out},
         "Не удалось прочитать из файла " + Quoted(dir.file("none.hex")) + "\nНе найден файл"},
        {{"build", dir.file("bad-sum.fenk"), "-o", out},
         "Ошибка контрольной суммы файла " + Quoted(dir.file("bad-sum.fenk"))},
        {{"image", dir.file("bad-sum.fenk"), "-o", out},
         "Ошибка контрольной суммы файла " + Quoted(dir.file("bad-sum.fenk"))},
        {{"build", dir.file("short.hex"), "-o", out}, "Мало данных в файле: " + Quoted(dir.file("short.hex"))},
        {{"image", dir.file("broken.hex"), "-o", out},
         "Не удалось прочитать из файла " + Quoted(dir.file("broken.hex")) +
             "\nСтрока 8 обрывается: нет шестнадцатеричной цифры"},
        {{"build", dir.file("short.bin"), "-o", out}, "Мало данных в файле: " + Quoted(dir.file("short.bin"))},
        {{"build", dir.file("large.bin"), "-o", out},
         "fenk-pack: the image of 27652 bytes does not fit the application area of 27648 bytes"},
        {{"info", dir.file("none.fenk")},
         "Не удалось открыть файл " + Quoted(dir.file("none.fenk")) + " для чтения ..."},
    };
    // The listing taken before the runs must match after each of them: a failure leaves no new or
    // temporary file.
    const std::set<std::string> before = Listing(dir);
    for (const auto& c : cases) {
        const Outcome run = RunInProcess(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, c.err + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Listing(dir), before) << c.err;
        EXPECT_EQ(dir.read("old.fenk"), "the old package");
    }
    // The program itself says the same and ends with status 1.
    const Outcome program = RunProgram({"build", dir.file("short.hex"), "-o", dir.file("new.fenk")});
    // The program prints the same message as the in-process run and ends with status 1.
    EXPECT_EQ(program.status, 1);
    EXPECT_EQ(program.err, "Мало данных в файле: " + Quoted(dir.file("short.hex")) + "\n");
    EXPECT_EQ(Listing(dir), before);
}

TEST_F(FenkPackFilesTest, OutputReplacedWholeOrNotAtAll) {
    const auto image = SampleImage({.length = 4000});
    dir.write("fw.hex", testsupport::FirmwareHex(image));
    // The older content is replaced by a complete package, which PrepareImage then accepts.
    dir.write("fw.fenk", "an older package");
    ASSERT_EQ(RunInProcess({"build", dir.file("fw.hex"), "-o", dir.file("fw.fenk")}).status, 0);
    EXPECT_TRUE(firmware::PrepareImage(dir.file("fw.fenk")).ok);

    const Outcome noFolder = RunInProcess({"build", dir.file("fw.hex"), "-o", dir.file("none/fw.fenk")});
    EXPECT_EQ(noFolder.status, 1);
    // A missing folder fails with a message that begins with the output path.
    EXPECT_EQ(noFolder.err.rfind("fenk-pack: cannot write " + dir.file("none/fw.fenk") + ": ", 0), 0u);
    // A folder in the way is not replaced, and the temporary file goes again.
    std::filesystem::create_directory(dir.file("taken.fenk"));
    // A folder in place of the output fails with status 1, and the listing shows no temporary file
    // left beside it.
    EXPECT_EQ(RunInProcess({"build", dir.file("fw.hex"), "-o", dir.file("taken.fenk")}).status, 1);
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"fw.hex", "fw.fenk", "taken.fenk"}));
}

// A device node or a FIFO named as the output is refused, never replaced by a
// regular file (as root a rename would destroy even a real /dev node).
TEST_F(FenkPackFilesTest, NodesAndFifosAreNotReplaced) {
    const auto image = SampleImage({.length = 4000});
    dir.write("fw.hex", testsupport::FirmwareHex(image));
#ifdef _WIN32
    // There: a device and a pipe.
    testsupport::ServedPipe pipe("out", "");
    ASSERT_TRUE(pipe.Ok());
    const auto before = Listing(dir);
    // NUL is refused as "not a regular file".
    const Outcome device = RunProgram({"image", dir.file("fw.hex"), "-o", "NUL"});
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.err, "fenk-pack: cannot write NUL: not a regular file\n");
    // A pipe's name has no folder for the new file to be made in beside it.
    const Outcome piped = RunProgram({"image", dir.file("fw.hex"), "-o", pipe.Name()});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err.rfind("fenk-pack: cannot write " + pipe.Name() + ": ", 0), 0u) << piped.err;
    EXPECT_EQ(Listing(dir), before);
#else
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0644), 0);
    std::vector<std::vector<std::string>> runs = {{"image", dir.file("fw.hex"), "-o", dir.file("out.fifo")}};
    // A character device node can only be made as root, so that case runs only with euid 0.
    if (geteuid() == 0) {
        ASSERT_EQ(mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        runs.push_back({"build", dir.file("fw.hex"), "-o", dir.file("null")});
    }
    const auto before = Listing(dir);
    for (const auto& args : runs) {
        const Outcome run = RunProgram(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "fenk-pack: cannot write " + args.back() + ": not a regular file\n");
        struct stat st {};
        // After the run the FIFO or node is still there and still not a regular file.
        ASSERT_EQ(lstat(args.back().c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    EXPECT_EQ(Listing(dir), before);
#endif
}

// The device record's texts come from the file: a terminal escape sequence in
// them is shown escaped, as brenvoltctl boot-info shows it.
TEST_F(FenkPackFilesTest, InfoEscapesControlCharacters) {
    // The device and cpu texts carry ESC, BEL, CR, LF and DEL.
    const auto image = SampleImage({.length = 3000, .device = "\x1b[2J\aBV", .cpu = "F0\r\n\x7f"});
    dir.write("app.hex", testsupport::FirmwareHex(image));
    const Outcome info = RunInProcess({"info", dir.file("app.hex")});
    ASSERT_EQ(info.status, 0) << info.err;
    // Control bytes are printed as \x followed by two upper-case hex digits, so ESC shows as \x1B
    // and BEL as \x07.
    EXPECT_NE(info.out.find("device: \\x1B[2J\\x07BV\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("cpu: F0\\x0D\\x0A\\x7F\n"), std::string::npos) << info.out;
}

// A FIFO as input (what `yes ... | fenk-pack info /dev/stdin` gives) is
// refused at once, whether or not anyone writes to it.
TEST_F(FenkPackFilesTest, InputsThatAreNotRegularFilesAreRefused) {
#ifdef _WIN32
    // The pipe serves one HEX record. It must be refused anyway, and so must NUL.
    testsupport::ServedPipe pipe("in", ":020000020000FC\r\n");
    ASSERT_TRUE(pipe.Ok());
    for (const std::string& name : {pipe.Name(), std::string("NUL")}) {
        const Outcome run = RunProgram({"info", name});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
#else
    ASSERT_EQ(mkfifo(dir.file("in.hex").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("in.fenk").c_str(), 0644), 0);
    // Opening a FIFO read-write and non-blocking succeeds with no reader present. It holds a
    // writer end that makes the record available, so in.hex has data waiting while in.fenk has no
    // writer at all.
    const int writer = open(dir.file("in.hex").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string record = ":020000020000FC\r\n";
    ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    for (const char* name : {"in.hex", "in.fenk"}) {
        const Outcome run = RunProgram({"info", dir.file(name)});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
    // The writer end is closed only after both runs, so in.hex had a writer throughout.
    close(writer);
#endif
}

}  // namespace
