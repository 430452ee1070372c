// The updater's worker thread end to end against the stand-in controller,
// in-process over loopback TCP and a pseudo-terminal: the restart into the
// boot loader, the device record, an update from a package and from a HEX
// file with its progress, the checksum, the start back into the application,
// a block the boot loader refuses, the limits of QueueUpdate, a boot loader
// that loses every other reply, and a gateway that comes back.
#include "updater/updater_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/device_link.h"
#include "device/modbus_client.h"
#include "protocol/register_map.h"
#include "platform/tick.h"
#include "sim/controller.h"
#include "sim/simulator.h"
#include "support/platform_skips.h"
#include "support/com_alias.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"
#include "support/worker_fixture.h"
#include "firmware/package.h"

namespace {

using updater::UpdaterThread;
// The same number is given to ComParams and to ComAlias, so a COM link the thread opens by number
// reaches the simulator's pseudo-terminal.
constexpr int kComPort = 223;

const std::string kUpdated = "Обновление ПО выполнено успешно ...";
// The full success text the thread reports when the checksum read after writing is in order;
// kUpdated alone is only its first line.
const std::string kVerified = kUpdated + "\nПО записано и проверено: контрольная сумма в норме.";
const std::string kUpdateFailed = "Не удалось обновить ПО ...";
// Starts with a space and is appended to a failed-block result when the application is left
// half-written; tests match it either exactly or with find.
const std::string kIncomplete = " ПО в устройстве записано не полностью: повторите обновление.";
using updater::ApplicationState;

// Records every report, in order, on the test's (main) thread.
class RecordingView : public updater::IUpdaterView {
public:
    // Each call is appended in order, and `events` keeps one log across all report kinds, so tests
    // can check what came right before or after a status.
    void ShowStatus(transport::LinkStatus status) override {
        statuses.push_back(status);
        events.push_back("status " + std::to_string(static_cast<int>(status)));
        // The tick of every kConnected report is kept so the delay to the first device record can
        // be measured.
        if (status == transport::LinkStatus::kConnected) connectedAt.push_back(platform::TickCount());
        // Records how many debug texts had arrived when each kPortOpen report came, so a test can
        // tell which failure brought the link back down.
        if (status == transport::LinkStatus::kPortOpen) textsAtPortOpen.push_back(texts.size());
    }
    void ShowInfo(bool ok, const protocol::DeviceRecord& info) override {
        // No test here expects a failed identification to be reported, so any `ok == false` fails
        // the test at once.
        EXPECT_TRUE(ok);
        infos.push_back(info);
        events.push_back("info");
        // Only the first record's tick is kept; 0 stands for "none yet".
        if (infoAt == 0) infoAt = platform::TickCount();
    }
    void DeviceLost() override { events.push_back("lost"); }
    void StartProgress(const std::string& text, int maximum) override {
        starts.emplace_back(text, maximum);
        events.push_back("start");
        // Runs synchronously on the reporting call, so whatever it does happens before the update
        // writes its first block.
        if (onStart) onStart();
    }
    void SetProgress(int position) override { progress.push_back(position); }
    void ShowResult(const std::string& text, bool ok) override {
        results.push_back(text);
        resultsOk.push_back(ok);
        events.push_back("result");
    }
    void AddDebugText(const std::string& text) override { texts.push_back(text); }
    void ShowApplication(ApplicationState state) override { applications.push_back(state); }
    void ShowRestartResult(bool ok) override { restarts.push_back(ok); }

    std::vector<transport::LinkStatus> statuses;
    std::vector<ApplicationState> applications;
    std::vector<bool> restarts;
    // One entry per report, such as "status 6" (the integer value of the status), "info", "lost",
    // "start" or "result".
    std::vector<std::string> events;
    std::vector<std::uint32_t> connectedAt;
    std::vector<std::size_t> textsAtPortOpen;  // texts posted when status 4 came
    std::uint32_t infoAt = 0;
    std::vector<protocol::DeviceRecord> infos;
    std::vector<std::pair<std::string, int>> starts;
    std::vector<int> progress;
    std::vector<std::string> results;
    std::vector<bool> resultsOk;
    std::vector<std::string> texts;
    std::function<void()> onStart;  // runs inside StartProgress, while the update waits
};

// Settings for loopback TCP with a 100 ms time-out; the one test about long time-outs raises it
// afterwards.
transport::LinkSettings TcpParams(std::uint16_t port) {
    transport::LinkSettings p;
    p.type = transport::LinkSettings::kTcp;
    p.tcpAddress = "127.0.0.1";
    p.tcpPort = port;
    p.timeout = 100;
    return p;
}

transport::LinkSettings ComParams() {
    transport::LinkSettings p;
    p.type = transport::LinkSettings::kCom;
    p.comPort = kComPort;
    p.timeout = 100;
    return p;
}

// Port 0 is the default; the tests then read the port actually used back through TcpPort().
sim::SimulatorConfig TcpSim(std::uint16_t port = 0) {
    sim::SimulatorConfig c;
    c.kind = sim::SimulatorConfig::Kind::kTcp;
    c.tcpPort = port;
    return c;
}

// The simulator starts directly in its boot loader; `fault` names a fault to inject, such as
// "fail-block:3" or "every-other", and one it rejects fails the test with the simulator's message.
sim::SimulatorConfig BootLoaderSim(const char* fault = nullptr) {
    sim::SimulatorConfig c = TcpSim();
    c.bootLoader = true;
    std::string error;
    if (fault) {
        EXPECT_TRUE(c.faults.Add(fault, error)) << error;
    }
    return c;
}

// A failed start is only an EXPECT, so the simulator is still returned and the test goes on to
// fail at its own next check.
std::unique_ptr<sim::Simulator> StartSim(sim::SimulatorConfig config) {
    auto s = std::make_unique<sim::Simulator>(std::move(config));
    EXPECT_TRUE(s->Start()) << s->LastError();
    return s;
}

// 128, 256, ..., n: the position after each block.
std::vector<int> BlockPositions(int n) {
    // For n = 300 this yields 128, 256, 300; for n = 256 the loop stops at 256, so the last
    // position is not repeated.
    std::vector<int> positions;
    for (int done = 128; done < n; done += 128) positions.push_back(done);
    positions.push_back(n);
    return positions;
}

// Adds to the worker fixture the updater-specific start, a wait for results, and queuing the way
// the window queues.
class UpdaterThreadTest : public testsupport::WorkerThreadFixture<RecordingView, UpdaterThread> {
protected:
    // The thread gets the recording view, the link settings and the fixture's queue; Launch takes
    // ownership of it.
    void Start(const transport::LinkSettings& params) { Launch(std::make_unique<UpdaterThread>(&view, params, &queue)); }
    bool UntilResults(std::size_t count) {
        // Uses >= so a result that arrives early or extra does not make the wait time out.
        return Until([&] { return view.results.size() >= count; });
    }
    // Queues `image` as the window does: scrambled for the boot loader.
    bool Queue(const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> wire = firmware::ImageForBootLoader(image);
        // The size is cast to the 32-bit length QueueUpdate takes; the return value tells whether
        // the thread accepted the job.
        return thread->QueueUpdate(wire.data(), static_cast<std::uint32_t>(wire.size()));
    }

    testsupport::TempDir files;
};

// Where the update file comes from: a package built from a HEX file, or the HEX file itself.
enum class Source { kPackage, kHex };

struct Route {
    Source source;
    sim::SimulatorConfig::Kind line;
};

// Each case pairs a file source with a line (TCP or pseudo-terminal), as listed in
// INSTANTIATE_TEST_SUITE_P below.
class UpdaterEndToEndTest : public UpdaterThreadTest, public ::testing::WithParamInterface<Route> {
protected:
    // The update file as the user would choose it, prepared as the window
    // does. A package is built the way fenk-pack builds one from a HEX file.
    firmware::PreparedImage Prepare(const std::vector<std::uint8_t>& linkerImage) {
        files.write("firmware.hex", testsupport::FirmwareHex(linkerImage));
        // The HEX route prepares the written file directly; the package route prepares it too,
        // builds a package from that image, writes it and prepares the package.
        if (GetParam().source == Source::kHex) return firmware::PrepareImage(files.file("firmware.hex"));
        const firmware::PreparedImage fromHex = firmware::PrepareImage(files.file("firmware.hex"));
        // The steps in between are only EXPECTs, so the package route's outcome is judged by the
        // ok flag of the last preparation.
        EXPECT_TRUE(fromHex.ok) << fromHex.message;
        std::vector<std::uint8_t> package;
        EXPECT_TRUE(firmware::BuildPackage(fromHex.image, package));
        files.write("firmware.fenk", std::string(package.begin(), package.end()));
        return firmware::PrepareImage(files.file("firmware.fenk"));
    }
};

TEST_P(UpdaterEndToEndTest, RestartUpdateCheckAndStart) {
    SKIP_PTY_CASE(GetParam().line == sim::SimulatorConfig::Kind::kPty);
    sim::SimulatorConfig config = TcpSim();
    config.kind = GetParam().line;
    auto controller = StartSim(config);
    std::unique_ptr<testsupport::ComAlias> alias;
    if (GetParam().line == sim::SimulatorConfig::Kind::kPty) {
        // Kept alive for the whole test, since the Modbus check at its end opens the same COM
        // number again.
        alias = std::make_unique<testsupport::ComAlias>(kComPort, controller->PtyPath());
        Start(ComParams());
    } else {
        Start(TcpParams(controller->TcpPort()));
    }

    // The application runs: the link is open, but no boot loader answers.
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
    // Waiting 700 ms must not add a fourth status: with the application running the thread stays
    // at kPortOpen.
    EXPECT_FALSE(Until([&] { return view.statuses.size() > 3; }, 700)) << "pings stay unanswered";
    EXPECT_EQ(view.statuses, (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen}));

    // The restart request is what takes the controller into its boot loader and lets the link
    // reach kConnected.
    thread->RequestRestart(1);
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
    EXPECT_TRUE(controller->InBootLoader());
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));
    // The cycle that finds the boot loader pings; the next one identifies.
    const auto connected = std::find(view.events.begin(), view.events.end(), "status 6");
    ASSERT_NE(connected + 1, view.events.end());
    EXPECT_EQ(*(connected + 1), "info");
    // Both ticks come from the recording view: the first kConnected and the first record.
    const std::uint32_t gap = view.infoAt - view.connectedAt.front();
    EXPECT_GE(gap, 200u) << "about one cycle";
    EXPECT_LT(gap, 3000u);
    const protocol::DeviceRecord old = view.infos.front();
    EXPECT_EQ(protocol::DeviceText(old), "BRENVOLT");
    EXPECT_EQ(old.ver, sim::kDefaultSoftVersion);

    // A linker's image: 6002 bytes, completed to 6004 by the preparation.
    const std::vector<std::uint8_t> linkerImage =
        testsupport::SampleImage({.length = 6002, .version = 0x0206, .complete = false});
    const firmware::PreparedImage prepared = Prepare(linkerImage);
    ASSERT_TRUE(prepared.ok) << prepared.message;
    const int n = static_cast<int>(prepared.image.size());
    // The preparation is expected to complete the 6002-byte image to 6004 bytes.
    ASSERT_EQ(n, 6004);
    ASSERT_TRUE(Queue(prepared.image));
    ASSERT_TRUE(UntilResults(1));
    // The thread checks the update by itself: the checksum reads 0.
    EXPECT_EQ(view.results, std::vector<std::string>{kVerified});
    EXPECT_EQ(view.applications, std::vector<ApplicationState>{ApplicationState::kIntact});
    ASSERT_EQ(view.starts.size(), 1u);
    // The progress maximum is the image size, not a count of blocks.
    EXPECT_EQ(view.starts[0], std::make_pair(std::string("Выполняется обновление ПО ..."), n));
    // For 6004 bytes: 128, 256, ..., 5888 (46 blocks), then 6004, then -1, which ends the progress
    // display.
    std::vector<int> expected = BlockPositions(n);
    expected.push_back(-1);
    EXPECT_EQ(view.progress, expected);
    // front() is evaluated only when the expectation fails, that is when texts is not empty.
    EXPECT_TRUE(view.texts.empty()) << view.texts.front();

    // The next identification shows the new firmware.
    ASSERT_TRUE(Until([&] { return view.infos.back().ver == 0x0206; }));
    EXPECT_EQ(view.infos.back().size, 6004u);

    thread->RequestSum();
    ASSERT_TRUE(UntilResults(2));
    EXPECT_EQ(view.results[1], "Програмное обеспечение в норме !");
    thread->RequestStart();
    ASSERT_TRUE(UntilResults(3));
    EXPECT_EQ(view.results[2], "Приложение успешно запущено ...");
    // All three results, update, checksum and start, must be reported as successes.
    EXPECT_EQ(view.resultsOk, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(view.applications.back(), ApplicationState::kRunning);
    EXPECT_FALSE(controller->InBootLoader());
    // The worker is stopped first, so its own traffic does not share the line with the Modbus
    // exchange below.
    Stop();

    // The controller's Modbus side reports the new firmware.
    std::unique_ptr<transport::DeviceLink> link = GetParam().line == sim::SimulatorConfig::Kind::kPty
                                       ? std::make_unique<transport::DeviceLink>(kComPort)
                                       : std::make_unique<transport::DeviceLink>("127.0.0.1", controller->TcpPort());
    // The same loopback interface and a longer 500 ms time-out are used for this direct check.
    link->localInterface = "127.0.0.1";
    link->timeout = 500;
    ASSERT_TRUE(link->Open());
    device::ModbusClient client(link.get(), 1, [](const std::string&) {});
    std::uint16_t regs[2] = {};
    ASSERT_TRUE(client.ReadRegisters(4, protocol::SoftVersion, 2, regs));
    EXPECT_EQ(regs[0], 0x0206);
    // Each register holds 16 bits, so only the low half of the correction code can be compared.
    EXPECT_EQ(regs[1], prepared.Info().corrCode & 0xFFFF);
    EXPECT_EQ(controller->StateRegs()[protocol::SoftVersion], 0x0206);
}

INSTANTIATE_TEST_SUITE_P(Files, UpdaterEndToEndTest,
                         ::testing::Values(Route{Source::kPackage, sim::SimulatorConfig::Kind::kTcp},
                                           Route{Source::kHex, sim::SimulatorConfig::Kind::kPty}),
                         [](const auto& info) {
                             // These names become the readable suffixes of the two cases.
                             return info.param.source == Source::kPackage ? "PackageOverTcp" : "HexOverPty";
                         });

TEST_F(UpdaterThreadTest, RefusedBlockEndsTheUpdateWithItsAddressAndASecondQueueIsRefusedMeanwhile) {
    // The boot loader refuses block 3: for a 4096-byte image, 32 blocks of 128 bytes, two are
    // written and the third fails.
    auto controller = StartSim(BootLoaderSim("fail-block:3"));
    Start(TcpParams(controller->TcpPort()));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));

    const std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 4096, .version = 0x0301});
    // Starts true, so the check below also fails if onStart never ran.
    bool queuedMeanwhile = true;
    // Queuing from inside StartProgress happens while the first update is under way, and it must
    // be refused.
    view.onStart = [&] { queuedMeanwhile = Queue(image); };
    ASSERT_TRUE(Queue(image));
    ASSERT_TRUE(UntilResults(1));
    EXPECT_FALSE(queuedMeanwhile) << "one update at a time";
    // The result names the step and the block; the debug text keeps its form.
    EXPECT_EQ(view.results, std::vector<std::string>{kUpdateFailed +
                                                     "\nОшибка записи блока 3 из 32, адрес 0x08001100 (134222080): "
                                                     "загрузчик отказал в записи блока.\nЗаписано 256 байт из 4096." +
                                                     kIncomplete});
    // Blocks 1 and 2 move progress to 128 and 256; the refused third block ends it with -1.
    EXPECT_EQ(view.progress, (std::vector<int>{128, 256, -1}));
    // The third block, at 0x08001100.
    EXPECT_EQ(view.texts, std::vector<std::string>{"Не удалось записать FLASH адрес 134222080"});
    // Intact when the boot loader first answered; the checksum read after
    // the broken update tells the half-written application.
    EXPECT_EQ(view.applications,
              (std::vector<ApplicationState>{ApplicationState::kIntact, ApplicationState::kIncomplete}));

    // Nothing is undone; the user starts the update again and it goes through.
    view.onStart = nullptr;
    // The same image, with onStart cleared, is written over the half-written one from the start.
    ASSERT_TRUE(Queue(image));
    ASSERT_TRUE(UntilResults(2));
    EXPECT_EQ(view.results[1], kVerified);
    EXPECT_EQ(view.applications.back(), ApplicationState::kIntact);
    thread->RequestSum();
    ASSERT_TRUE(UntilResults(3));
    EXPECT_EQ(view.results[2], "Програмное обеспечение в норме !");
    // Only the refused update's result is flagged as failed.
    EXPECT_EQ(view.resultsOk, (std::vector<bool>{false, true, true}));
}

TEST_F(UpdaterThreadTest, ImageLargerThanTheApplicationAreaFailsAtOnce) {
    auto controller = StartSim(BootLoaderSim());
    Start(TcpParams(controller->TcpPort()));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
    const std::vector<std::uint8_t> before = controller->FlashImage();
    // One byte more than the 27648 the expected text names as the limit; it is queued raw, since
    // the size is checked before anything is written.
    const std::vector<std::uint8_t> tooLarge(27649, 0x5A);
    ASSERT_TRUE(thread->QueueUpdate(tooLarge.data(), static_cast<std::uint32_t>(tooLarge.size())));
    ASSERT_TRUE(UntilResults(1));
    EXPECT_EQ(view.results, std::vector<std::string>{kUpdateFailed +
                                                     "\nОбраз ПО занимает 27649 байт, а в контроллер помещается "
                                                     "не более 27648 байт: ничего не записано."});
    EXPECT_TRUE(view.starts.empty());
    // Only the state learnt at the boot loader's first answer is present, so nothing was re-read
    // after the refusal.
    EXPECT_EQ(view.applications, std::vector<ApplicationState>{ApplicationState::kIntact})
        << "nothing written, nothing learnt since the boot loader's first answer";
    EXPECT_TRUE(view.progress.empty());
    // The flash is compared byte for byte with the copy taken before the update was queued.
    EXPECT_EQ(controller->FlashImage(), before) << "nothing was written";
    thread->RequestSum();
    ASSERT_TRUE(UntilResults(2));
    EXPECT_EQ(view.results[1], "Програмное обеспечение в норме !") << "the factory firmware is intact";
}

// Written, but the checksum the boot loader computes is not 0: not a success.
TEST_F(UpdaterThreadTest, AnUpdateWhoseChecksumIsNotZeroAfterwardsFails) {
    auto controller = StartSim(BootLoaderSim());
    Start(TcpParams(controller->TcpPort()));
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));
    std::vector<std::uint8_t> image = testsupport::SampleImage({.length = 2048, .version = 0x0302});
    // Flipping one bit after the image was completed leaves a checksum that is no longer 0,
    // although every block is written.
    image[1500] ^= 0x01;  // one bit off after the correction code was set
    ASSERT_TRUE(Queue(image));
    ASSERT_TRUE(UntilResults(1));
    // The expected sum is computed over the image as it stood before Queue prepared it for the
    // boot loader, which is the value the result must quote.
    std::uint32_t sum = protocol::WordSum(image.data(), image.size());
    EXPECT_EQ(view.results[0], kUpdateFailed + "\nПроверка после записи: контрольная сумма ПО 0x" +
                                   protocol::Hex8Text(sum) + " вместо 0.");
    EXPECT_EQ(view.applications,
              (std::vector<ApplicationState>{ApplicationState::kIntact, ApplicationState::kIncomplete}));
    // Every block was accepted, so no write failure is posted as debug text.
    EXPECT_TRUE(view.texts.empty());
}

// A block whose reply is lost names the block and says that no reply came;
// the address in the result is the one the debug text gives in decimal.
TEST_F(UpdaterThreadTest, ABlockWhoseReplyIsLostIsNamedInTheResult) {
    // Which block loses its reply is not fixed, so the test takes the address from the debug text
    // rather than assuming a block.
    auto controller = StartSim(BootLoaderSim("every-other"));
    Start(TcpParams(controller->TcpPort()));
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));
    ASSERT_TRUE(Queue(testsupport::SampleImage({.length = 2048, .version = 0x0302})));
    ASSERT_TRUE(UntilResults(1));
    const std::string& result = view.results[0];
    ASSERT_EQ(result.rfind(kUpdateFailed + "\nОшибка записи блока ", 0), 0u) << result;
    const std::string debug = "Не удалось записать FLASH адрес ";
    const auto text = std::find_if(view.texts.begin(), view.texts.end(),
                                   [&](const std::string& t) { return t.rfind(debug, 0) == 0; });
    ASSERT_NE(text, view.texts.end());
    // The debug text gives the address in decimal right after its fixed prefix.
    const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(text->substr(debug.size())));
    // For address 0x08001100 this is 256 / 128 + 1 = 3, matching the refused-block case above; a
    // 2048-byte image has 16 blocks.
    const std::uint32_t block = (address - protocol::ApplicationAddress) / 128 + 1;
    EXPECT_NE(result.find("блока " + std::to_string(block) + " из 16, адрес 0x" + protocol::Hex8Text(address) +
                          " (" + std::to_string(address) + "): нет ответа от загрузчика.\n"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find(kIncomplete), std::string::npos) << result;
}

// With a time-out of 500 ms or more an unanswered ping fills the whole cycle;
// the requests are still served in it, the restart included.
TEST_F(UpdaterThreadTest, RequestsAreServedWhenThePingTakesTheWholeCycle) {
    // Each time-out runs on a fresh view, simulator and thread; the thread is stopped and
    // destroyed before the simulator goes at the end of the iteration.
    for (const std::uint32_t timeout : {500u, 800u}) {
        SCOPED_TRACE(timeout);
        // Clears every recording and callback left by the previous iteration.
        view = {};
        auto controller = StartSim(TcpSim());  // the application runs: no boot loader answers
        transport::LinkSettings params = TcpParams(controller->TcpPort());
        params.timeout = timeout;
        Start(params);
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
        thread->RequestSum();
        ASSERT_TRUE(UntilResults(1));
        // With the application running no boot loader answers, so reading the checksum fails, yet
        // the request is still served.
        EXPECT_EQ(view.results[0], "Не удалось прочитать контрольную сумму ПО ...");
        thread->RequestRestart(1);
        ASSERT_TRUE(Until([&] { return !view.restarts.empty(); }));
        EXPECT_TRUE(view.restarts[0]);
        EXPECT_TRUE(controller->InBootLoader());
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
        Stop();
        thread.reset();
    }
}

TEST_F(UpdaterThreadTest, BootLoaderLosingEveryOtherReplyIsLostAtTheSixthFailureAndFoundAgain) {
    auto controller = StartSim(BootLoaderSim("every-other"));
    Start(TcpParams(controller->TcpPort()));
    // 4, 6 (ping), six failed identifications among good ones, 4, 6 (ping) again.
    ASSERT_TRUE(Until([&] { return std::count(view.statuses.begin(), view.statuses.end(), transport::LinkStatus::kConnected) >= 2; },
                      30000));
    // The first six statuses: closed, opening, port open, connected, lost back to port open, and
    // found again.
    EXPECT_EQ(std::vector<transport::LinkStatus>(view.statuses.begin(), view.statuses.begin() + 6),
              (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected}));
    // The checksum read at the boot loader's first answer loses one reply
    // too, and is asked again at once.
    ASSERT_EQ(view.textsAtPortOpen.size(), 2u);
    ASSERT_GE(view.texts.size(), 7u);
    EXPECT_EQ(view.texts[0], "Не удалось прочитать сумму приложения ...");
    // Seven debug texts had come by the second kPortOpen: the lost checksum read plus six failed
    // FLASH reads.
    EXPECT_EQ(view.textsAtPortOpen[1], 7u) << "status 4 at the sixth failure";
    EXPECT_TRUE(std::all_of(view.texts.begin() + 1, view.texts.begin() + 7,
                            [](const std::string& t) { return t == "Не удалось прочитать FLASH"; }));
    EXPECT_EQ(view.infos.size(), 5u) << "the good answers in between were shown";
    const auto lost = std::find(view.events.begin(), view.events.end(), "lost");
    ASSERT_NE(lost, view.events.end());
    // The device is reported lost right after the status falls back to kPortOpen.
    EXPECT_EQ(*(lost - 1), "status 4");
}

TEST_F(UpdaterThreadTest, ReconnectsByItselfWhenTheGatewayRestarts) {
    auto controller = StartSim(BootLoaderSim());
    // The port is kept so the restarted simulator listens where the thread's settings already
    // point.
    const std::uint16_t port = controller->TcpPort();
    Start(TcpParams(port));
    ASSERT_TRUE(Until([&] { return !view.infos.empty(); }));
    const std::size_t before = view.statuses.size();
    controller->Stop();
    // Only statuses reported after the stop are searched, so the initial kOpening does not count.
    ASSERT_TRUE(UntilStatusSince(transport::LinkStatus::kOpening, before));
    EXPECT_NE(std::find(view.events.begin(), view.events.end(), "lost"), view.events.end());

    sim::SimulatorConfig again = BootLoaderSim();
    again.tcpPort = port;
    controller = StartSim(again);
    const std::size_t infos = view.infos.size();
    // Both conditions are needed: a kConnected status alone could be an old report, so a device
    // record newer than the restart is required too.
    ASSERT_TRUE(Until([&] { return view.statuses.back() == transport::LinkStatus::kConnected && view.infos.size() > infos; }));
    EXPECT_EQ(protocol::DeviceText(view.infos.back()), "BRENVOLT");
}

}  // namespace
