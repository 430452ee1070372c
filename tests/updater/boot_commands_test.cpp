// The updater's boot-loader and Modbus commands, frame by frame, against a
// scripted device on a pseudo-terminal (COM203).
#include "updater/updater_thread.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "protocol/device_constants.h"
#include "protocol/modbus_frames.h"
#include "support/boot_sum.h"
#include "support/scripted_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kPort = 203;

// Appends the boot-loader sum byte, so scripted replies pass the Sum8 check the link is opened
// with; in the frames the updater sends, that byte brings the 8-bit total to zero, e.g. 0x40 +
// 0x41 + 0x7F = 0x100 for the ping.
Bytes WithSum(Bytes frame) { return testsupport::WithBootSum(std::move(frame)); }

// Records what the updater hands to its view instead of showing it; texts collects the debug texts
// whose failure messages the tests compare.
class NullView : public updater::IUpdaterView {
public:
    void ShowStatus(transport::LinkStatus) override {}
    void ShowInfo(bool, const protocol::DeviceRecord&) override {}
    void DeviceLost() override {}
    // A start is pushed as -1000 - max so it sits in the same list as the positions yet cannot be
    // taken for one: a start with max 4096 is stored as -5096.
    void StartProgress(const std::string& t, int max) override { progress.push_back(-1000 - max), starts.push_back(t); }
    void SetProgress(int p) override { progress.push_back(p); }
    void ShowResult(const std::string& t, bool) override { results.push_back(t); }
    void AddDebugText(const std::string& t) override { texts.push_back(t); }
    std::vector<std::string> starts, results, texts;
    std::vector<int> progress;
};

// The commands run on the test thread over a link the test opens itself.
class CommandThread : public updater::UpdaterThread {
public:
    // Opens its own link on the given port instead of the one the default LinkSettings would
    // describe; with withLink false link_ stays unset, giving a thread that can queue an update
    // but has nothing to exchange on.
    CommandThread(updater::IUpdaterView* v, platform::ISyncDispatcher* d, int port = kPort, bool withLink = true)
        : UpdaterThread(v, transport::LinkSettings{}, d) {
        if (!withLink) return;
        // Replies are checked by an 8-bit sum, which is why every scripted answer goes through
        // WithSum.
        link_ = std::make_unique<transport::DeviceLink>(port, transport::DeviceLink::ReplyCheck::Sum8);
        link_->timeout = 60;
        EXPECT_TRUE(link_->Open());
    }
};

// Members are built in declaration order: the device exists, with its number, before the thread
// opens a link to it, and the queue and view are destroyed after the thread that holds pointers to
// them.
class BootCommands : public ::testing::Test {
protected:
    platform::SyncQueue queue;  // the test thread is the main thread
    testsupport::ScriptedDevice device{kPort};
    NullView view;
    CommandThread thread{&view, &queue, device.Number()};
};

TEST_F(BootCommands, PingAndIdentifyFramesAndReplies) {
    // Answer's first argument matches the length of the request the updater sends, 3 bytes for a
    // ping; the reply repeats the command letter after the 0x24 header.
    device.Answer(3, WithSum({0x24, 'A'}));
    EXPECT_TRUE(thread.Ping());
    EXPECT_EQ(device.Received(), (Bytes{0x40, 0x41, 0x7F}));

    // The identify reply has three bytes after 'M' and then the 128-byte record from offset 5; the
    // request asks for 0x80 = 128 bytes, its 0x00 0x14 being the low two address bytes in the
    // order WriteBlock uses.
    Bytes identify = {0x24, 'M', 0, 0, 0};
    protocol::DeviceRecord info{};
    info.magic = protocol::DeviceInfoMagic;
    info.ver = 0x0203;
    info.hwId = 77;
    identify.resize(5 + 128);
    protocol::DeviceInfoToBytes(info, identify.data() + 5);
    device.Answer(6, WithSum(identify));
    ASSERT_TRUE(thread.Identify());
    EXPECT_EQ(device.Received(), (Bytes{0x40, 0x4D, 0x00, 0x14, 0x80, 0xDF}));
    // Fields of the packed record are copied out before comparing.
    const std::uint16_t ver = thread.info.ver;
    const std::uint32_t hwId = thread.info.hwId;
    EXPECT_EQ(ver, 0x0203);
    EXPECT_EQ(hwId, 77u);

    // Wrong header, silence: failures; only Identify posts a text.
    device.Answer(3, WithSum({0x24, 'B'}));
    EXPECT_FALSE(thread.Ping());
    // Received takes the request of each failed exchange, so the next check starts from nothing
    // received.
    device.Received();
    device.Answer(6, {});
    EXPECT_FALSE(thread.Identify());
    device.Received();
    // A single text: the failed Ping posted none.
    EXPECT_EQ(view.texts, std::vector<std::string>{"Не удалось прочитать FLASH"});
}

TEST_F(BootCommands, WriteBlockFrameStatusAndLengthRules) {
    std::vector<std::uint8_t> data(128);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    // Status byte 1 at index 4 accepts the block; 134 is the whole request, 5 header bytes, a
    // 128-byte data slot and the sum, even when only 100 bytes are written.
    device.Answer(134, WithSum({0x24, 'F', 0, 0, 1}));
    ASSERT_TRUE(thread.WriteBlock(0x08001080, data.data(), 100));
    const Bytes sent = device.Received();
    ASSERT_EQ(sent.size(), 134u);
    // Only the low two bytes of 0x08001080 go out, low byte first (0x80, 0x10), followed by the
    // length 100.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), (Bytes{0x40, 0x46, 0x80, 0x10, 100}));
    EXPECT_EQ(Bytes(sent.begin() + 5, sent.begin() + 105), Bytes(data.begin(), data.begin() + 100));
    // The sum byte makes the 8-bit total of all 134 bytes zero.
    EXPECT_EQ(testsupport::BootSum(sent), 0);

    // A zero status byte is a refusal, with the block's full address in the text.
    device.Answer(134, WithSum({0x24, 'F', 0, 0, 0}));
    EXPECT_FALSE(thread.WriteBlock(0x08001000, data.data(), 128));
    device.Received();
    // The text gives the address in decimal, 0x08001000 = 134221824, though the frame carried only
    // 0x00 0x10 of it.
    EXPECT_EQ(view.texts, std::vector<std::string>{"Не удалось записать FLASH адрес 134221824"});

    // Lengths outside 4..128 fail at once, without an exchange or a text.
    for (std::uint32_t n : {0u, 3u, 129u}) EXPECT_FALSE(thread.WriteBlock(0x08001000, data.data(), n));
    EXPECT_EQ(view.texts.size(), 1u);
    // Nothing arrives at the device's end of the terminal, so no frame was sent.
    EXPECT_EQ(device.pty().Receive(1, 100), "");
}

TEST_F(BootCommands, AppSumValuesAndStartApp) {
    struct Case {
        Bytes value;
        std::int32_t sum;
    };
    // The four bytes after 'S' are read low byte first into a signed value: 78 56 34 12 gives
    // 0x12345678 and four 0xFF give -1.
    const Case cases[] = {
        {{0, 0, 0, 0}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
    };
    for (const Case& c : cases) {
        Bytes reply = {0x24, 'S'};
        reply.insert(reply.end(), c.value.begin(), c.value.end());
        device.Answer(3, WithSum(reply));
        ASSERT_TRUE(thread.ReadAppSum());
        // The request is the same each time, and 0x40 + 0x53 + 0x6D = 0x100.
        EXPECT_EQ(device.Received(), (Bytes{0x40, 0x53, 0x6D}));
        EXPECT_EQ(thread.appSum, c.sum);
    }
    device.Answer(3, WithSum({0x24, 'R'}));
    EXPECT_TRUE(thread.StartApp());
    EXPECT_EQ(device.Received(), (Bytes{0x40, 0x52, 0x6E}));
    // A silent device makes StartApp fail and post its text, the only one in this test.
    device.Answer(3, {});
    EXPECT_FALSE(thread.StartApp());
    device.Received();
    EXPECT_EQ(view.texts, std::vector<std::string>{"Не удалось выполнить запуск приложения ..."});
}

TEST_F(BootCommands, RestartIsAModbusWriteAcceptedByItsEcho) {
    // The address given here is the one SendRestart sends to.
    thread.RequestRestart(44);
    Bytes request(8);
    // A Modbus write-single-register request (function 0x06) to register 0x8002; the device
    // answers with the request itself, the echo SendRestart accepts.
    protocol::BuildWriteSingleRequest(44, protocol::RestartRegister, protocol::RestartGuard, request);
    ASSERT_EQ(request[1], 0x06);
    ASSERT_EQ(request[2], 0x80);
    ASSERT_EQ(request[3], 0x02);
    device.Answer(8, request);
    EXPECT_TRUE(thread.SendRestart());
    EXPECT_EQ(device.Received(), request);
    // The broadcast address gets no reply: a failure with its text.
    thread.RequestRestart(0);
    device.Answer(8, {});
    EXPECT_FALSE(thread.SendRestart());
    device.Received();
    EXPECT_EQ(view.texts, std::vector<std::string>{"Не удалось выполнить MODBUS команду ..."});
}

TEST_F(BootCommands, TheSerialNumberIsReadAtTheRestartAddressAndAFailedReadIsQuiet) {
    thread.RequestRestart(44);
    Bytes request(8);
    // Two holding registers from register 10, at the address 44 given to RequestRestart.
    ASSERT_EQ(protocol::BuildReadRequest(44, protocol::kReadHoldingRegisters, 10, 2, request), 8u);
    // Nine bytes: address, function, byte count, four data bytes and the two-byte CRC.
    Bytes sound(9);
    const std::uint16_t regs[] = {0xD687, 0x0012};  // low word first, as the registers hold it
    protocol::BuildReadReply(44, protocol::kReadHoldingRegisters, regs, sound);
    Bytes badCrc = sound;
    // Flipping the last byte spoils the CRC.
    badCrc.back() ^= 0xFF;
    Bytes otherSlave(9);
    protocol::BuildReadReply(45, protocol::kReadHoldingRegisters, regs, otherSlave);
    struct Case {
        const char* what;
        Bytes reply;
        std::uint32_t serial;
    };
    const Case cases[] = {
        {"a sound reply", sound, 0x0012D687},
        {"a wrong CRC", badCrc, 0},
        {"another controller's reply", otherSlave, 0},
        {"no reply", {}, 0},
    };
    // Every case sends the same request, and any reply short of the sound one yields 0.
    for (const Case& c : cases) {
        device.Answer(8, c.reply);
        EXPECT_EQ(thread.ReadSerial(), c.serial) << c.what;
        EXPECT_EQ(device.Received(), request) << c.what;
    }
    // Nothing of it reaches the user: the restart goes on as without it.
    EXPECT_TRUE(view.texts.empty());
    // A broadcast is never answered, so it is not asked.
    thread.RequestRestart(0);
    EXPECT_EQ(thread.ReadSerial(), 0u);
}

TEST_F(BootCommands, QueueUpdateLimitsAndATailTooShortIsRefusedBeforeWriting) {
    std::vector<std::uint8_t> image(32769, 0xAB);
    // 1023 and 32769 bytes are refused and 32768 is taken.
    EXPECT_FALSE(thread.QueueUpdate(image.data(), 1023));
    EXPECT_FALSE(thread.QueueUpdate(image.data(), 32769));
    EXPECT_TRUE(thread.QueueUpdate(image.data(), 32768));
    // Refused because the 32768-byte image is still queued.
    EXPECT_FALSE(thread.QueueUpdate(image.data(), 1024)) << "one update at a time";
    EXPECT_FALSE(thread.RunUpdate()) << "above 27648 bytes fails at once";
    // StartProgress was never called, since starts land in this list too.
    EXPECT_TRUE(view.progress.empty());

    // 1025 bytes would end with a 1-byte block the boot loader refuses: refused up front.
    CommandThread other(&view, &queue, kPort, false);
    ASSERT_TRUE(other.QueueUpdate(image.data(), 1025));
    EXPECT_FALSE(other.RunUpdate());
    EXPECT_TRUE(view.progress.empty());
    // The device end stays empty, so the fixture's thread wrote nothing either.
    EXPECT_EQ(device.pty().Receive(1, 100), "") << "nothing was written";
}

}  // namespace
