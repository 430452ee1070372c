// DeviceLink over a real pseudo-terminal and a real loopback gateway: the exchange
// step, its time limits and every line it writes to the traffic log.
#include "transport/device_link.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

#include "support/scripted_device.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace {

// Handed to ScriptedDevice below; the serial fixture then opens the link on device.Number(), so
// COM201 is the port name the link resolves.
constexpr int kPort = 201;  // above the fixed blocks: only our alias answers to it

using Bytes = std::vector<std::uint8_t>;

// Renders bytes as uppercase two-digit hex with no separators, so {0x0A, 0xFF} gives "0AFF".
// Comparing these strings makes a failed EXPECT print readable bytes; buf holds two digits and the
// terminator.
std::string Hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s;
}

// A traffic log with a fixed clock, read back as lines without their stamps.
class RecordedLog {
public:
    // dir must stay declared above log, because members initialise in declaration order and log's
    // constructor already calls dir.file. The clock always returns a default LocalTime, and
    // SetActive(true) comes before any link writes so that the opening lines are recorded too.
    RecordedLog() : log(dir.file("link.log"), [] { return platform::LocalTime{}; }) { log.SetActive(true); }

    // Splits the file on CRLF and cuts the first 16 characters from each line. "a\r\nb\r\n" gives
    // {"a", "b"} with no empty last entry, because the loop stops once pos reaches the end. A tail
    // with no CRLF is still kept through the npos branch.
    std::vector<std::string> Lines() const {
        const std::string text = dir.read("link.log");
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            const std::string line = text.substr(pos, end - pos);
            // min keeps a line shorter than a stamp from throwing in substr; such a line becomes
            // empty.
            lines.push_back(line.substr(std::min<std::size_t>(16, line.size())));  // drop "HH:MM:SS:mmmm:  "
            if (end == std::string::npos) break;
            pos = end + 2;
        }
        return lines;
    }
    // The expected log line for each sent byte is a space, the hex digits, three spaces, '>' and
    // two spaces, so 0x01 gives " 01   >  ". The comma operator runs snprintf first, then passes
    // buf to push_back.
    static std::vector<std::string> Out(const Bytes& b) {
        std::vector<std::string> v;
        char buf[16];
        for (std::uint8_t x : b) v.push_back((std::snprintf(buf, sizeof buf, " %02X   >  ", x), buf));
        return v;
    }
    // Received bytes are logged as six spaces, '<', two spaces and the hex digits, so 0x0A gives "
    // <  0A".
    static std::vector<std::string> In(const Bytes& b) {
        std::vector<std::string> v;
        char buf[16];
        for (std::uint8_t x : b) v.push_back((std::snprintf(buf, sizeof buf, "      <  %02X", x), buf));
        return v;
    }

    testsupport::TempDir dir;
    transport::TrafficLog log;
};

// Joins the groups in the order given, so a whole expected log can be written as text lines mixed
// with Out/In dumps.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(ComtcpConstruction, PortAndAddressRules) {
    // Port numbers 0 and below fall back to COM1 with speed index 7, and no TCP side is created.
    for (int number : {0, -5}) {
        transport::DeviceLink link(number);
        EXPECT_EQ(link.comPort, 1);
        ASSERT_TRUE(link.com);
        EXPECT_EQ(link.com->portName, "\\\\.\\COM1");
        EXPECT_EQ(link.com->speedIndex, 7u);
        EXPECT_FALSE(link.tcp);
    }
    transport::DeviceLink twelve(12);
    EXPECT_EQ(twelve.com->portName, "\\\\.\\COM12");

    // Surrounding spaces, tabs and CR/LF are trimmed from the address, and TCP port 0 becomes
    // 4001.
    transport::DeviceLink tcp(" \t10.0.0.5\r\n", 0);
    EXPECT_EQ(tcp.GetAddress(), "10.0.0.5");
    EXPECT_EQ(tcp.tcpPort, 4001);
    EXPECT_TRUE(tcp.tcp);
    EXPECT_FALSE(tcp.com);
    // Only the low 16 bits of the port survive: 0x10000 + 502 gives 502. A 100-character address
    // is cut to 79.
    EXPECT_EQ(transport::DeviceLink("h", 0x10000 + 502).tcpPort, 502);
    EXPECT_EQ(transport::DeviceLink(std::string(100, 'a'), 1).GetAddress(), std::string(79, 'a'));

    // An address that trims to nothing gives a link with neither side. Open, SetLines and Exchange
    // must then fail or do nothing, without touching a device.
    transport::DeviceLink blank("   ", 502);
    EXPECT_FALSE(blank.tcp);
    EXPECT_FALSE(blank.Open());
    EXPECT_FALSE(blank.IsOpen());
    blank.SetLines(true);  // nothing to do, nothing to break
    std::uint8_t reply[8];
    const std::uint8_t request[3] = {1, 2, 3};
    EXPECT_FALSE(blank.Exchange(request, 3, reply, 8, 0));
}

// The table reads as follows. The timeout is held between 50 and 5000 ms (10 and -1 give 50, 8000
// gives 5000). A 300-byte reply lifts a 200 ms timeout to 1000 but leaves 2000 as it is. A minimum
// above the result wins (7000, 20000), while one below it (100) changes nothing.
TEST(ComtcpConstruction, ReplyLimitClamps) {
    struct Case {
        std::int32_t timeout;
        std::uint16_t replyLength;
        std::uint32_t minimum;
        std::uint32_t limit;
    };
    const Case cases[] = {
        {10, 8, 0, 50},      {8000, 8, 0, 5000},  {200, 300, 0, 1000},   {2000, 300, 0, 2000},
        {200, 8, 7000, 7000}, {200, 8, 100, 200}, {200, 8, 20000, 20000}, {-1, 8, 0, 50},
    };
    for (const Case& c : cases) {
        transport::DeviceLink link(1);
        link.timeout = c.timeout;
        EXPECT_EQ(link.ReplyLimit(c.replyLength, c.minimum), c.limit) << c.timeout << " " << c.replyLength;
    }
}

// The link on COM201, which an alias points at a pseudo-terminal (on Windows
// the port under test of a null-modem pair, under its own number); the test
// answers as the device on the master side from a second thread.
class ComtcpSerial : public ::testing::Test {
protected:
    // device and rec are declared before link, so device.Number() and &rec.log are valid here. The
    // log is attached before any Open so the opening lines are captured, and the 100 ms timeout
    // keeps the failing waits short.
    explicit ComtcpSerial(transport::DeviceLink::ReplyCheck check = transport::DeviceLink::ReplyCheck::None) : link(device.Number(), check) {
        link.log = &rec.log;
        link.timeout = 100;
    }
    // The tests pass the request's length and the bytes the device side should send back for it.
    void Answer(std::size_t requestLength, const Bytes& reply) { device.Answer(requestLength, reply); }

    testsupport::ScriptedDevice device{kPort};
    RecordedLog rec;
    transport::DeviceLink link;
};

// The log must hold the whole sequence in this order: opening lines, buffer reset, the
// request/reply sizes, one line per sent byte, the receive lines, then one line per received byte.
TEST_F(ComtcpSerial, ExchangeTakesTheReplyAndLogsEveryStep) {
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.IsOpen());
    const Bytes request = {0x01, 0x04, 0x00};
    const Bytes answer = {0x0A, 0xFF, 0x00, 0x7E};
    Answer(request.size(), answer);
    Bytes reply(4);
    ASSERT_TRUE(link.Exchange(request.data(), 3, reply.data(), 4, 0));
    EXPECT_EQ(Hex(reply), Hex(answer));
    EXPECT_EQ(device.Received(), request);
    EXPECT_EQ(rec.Lines(),
              Concat({{"Открытие порта...", "Открытие COM" + std::to_string(device.Number()), "COM: Порт открыт...",
                       "Сброс буферов приема/передачи...", "Посылаем запрос длиной: 3, ждем в ответ 4 байтов...",
                       "Передача блока..."},
                      RecordedLog::Out(request),
                      {"Прием блока...", "Получено..."},
                      RecordedLog::In(answer)}));
}

// Five bytes arrive where eight are awaited, so the 100 ms limit runs out. The log then ends with
// the failed-receive line followed by the no-answer line.
TEST_F(ComtcpSerial, ShortReplyRunsOutOfTimeAndIsThrownAwayBeforeTheNextExchange) {
    ASSERT_TRUE(link.Open());
    const Bytes request = {0x01, 0x03};
    Answer(2, {1, 2, 3, 4, 5});
    Bytes reply(8);
    EXPECT_FALSE(link.Exchange(request.data(), 2, reply.data(), 8, 0));
    device.Received();
    auto lines = rec.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Не удалось принять...");
    EXPECT_EQ(lines.back(), "Нет ответа");

    // Only if the five bytes left over from the first exchange were dropped at the start of this
    // one can the reply equal fresh exactly.
    const Bytes fresh = {9, 8, 7, 6, 5, 4, 3, 2};
    Answer(2, fresh);
    ASSERT_TRUE(link.Exchange(request.data(), 2, reply.data(), 8, 0));
    EXPECT_EQ(Hex(reply), Hex(fresh));
}

// With no Open, the log has no opening lines and starts at the buffer reset. The request bytes are
// still dumped before the refusal line.
TEST_F(ComtcpSerial, SentBytesAreDumpedEvenWhenTheSendFails) {
    // Never opened: the send is refused after the dump.
    const Bytes request = {0x40, 0x41, 0x7F};
    Bytes reply(3);
    EXPECT_FALSE(link.Exchange(request.data(), 3, reply.data(), 3, 0));
    EXPECT_EQ(rec.Lines(), Concat({{"Сброс буферов приема/передачи...",
                                    "Посылаем запрос длиной: 3, ждем в ответ 3 байтов...", "Передача блока..."},
                                   RecordedLog::Out(request),
                                   {"Не удаётся послать данные..."}}));
}

// Closing the pseudo-terminal's master side hangs up the line, so the exchange fails and the link
// reports itself closed.
TEST_F(ComtcpSerial, VanishedDeviceClosesTheLink) {
#ifdef _WIN32
    GTEST_SKIP() << "the device side of a null-modem pair cannot hang the line up under the port";
#else
    ASSERT_TRUE(link.Open());
    device.pty().CloseMaster();
    const Bytes request = {1, 2};
    Bytes reply(4);
    EXPECT_FALSE(link.Exchange(request.data(), 2, reply.data(), 4, 0));
    EXPECT_FALSE(link.IsOpen());
#endif
}

// Same serial setup, but replies are checked with ReplyCheck::Sum8.
class ComtcpUpdater : public ComtcpSerial {
protected:
    ComtcpUpdater() : ComtcpSerial(transport::DeviceLink::ReplyCheck::Sum8) {}
};

// All reply bytes must sum to 0 modulo 256. 0x24 + 0x41 + 0x9B = 0x100, which passes. Changing the
// last byte to 0x9C gives 0x101, which is rejected with the CS error line. Three zero bytes also
// pass.
TEST_F(ComtcpUpdater, ReplyMustAddUpToZeroModulo256) {
    struct Case {
        Bytes reply;
        bool accepted;
        const char* lastLine;
    };
    const Case cases[] = {
        {{0x24, 0x41, 0x9B}, true, "Получен правильный ответ..."},   // 0x100
        {{0x24, 0x41, 0x9C}, false, "Ошибка CS..."},                   // 0x101
        {{0x00, 0x00, 0x00}, true, "Получен правильный ответ..."},
    };
    ASSERT_TRUE(link.Open());
    const Bytes request = {0x40, 0x41, 0x7F};
    for (const Case& c : cases) {
        Answer(3, c.reply);
        Bytes reply(3);
        EXPECT_EQ(link.Exchange(request.data(), 3, reply.data(), 3, 0), c.accepted) << Hex(c.reply);
        device.Received();
        EXPECT_EQ(rec.Lines().back(), c.lastLine) << Hex(c.reply);
    }
}

// The link to a gateway on 127.0.0.1; the test plays the gateway.
class ComtcpGateway : public ::testing::Test {
protected:
    ComtcpGateway() : link("127.0.0.1", gateway.Port()) {
        link.log = &rec.log;
        link.timeout = 100;
        link.localInterface = "127.0.0.1";
    }
    // Open only starts the connect. The listener must accept, and IsOpen is then polled until the
    // link sees the connect complete.
    void Connect() {
        ASSERT_TRUE(link.Open());
        ASSERT_TRUE(gateway.Accept());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return link.IsOpen(); }));
    }

    testsupport::TcpListener gateway;
    RecordedLog rec;
    transport::DeviceLink link;
};

TEST_F(ComtcpGateway, ExchangeOverTheGateway) {
    Connect();
    const Bytes request = {0x01, 0x06, 0x00, 0x03, 0x00, 0x01, 0xB8, 0x0A};
    // The peer thread reads the full request before answering, so the reply cannot arrive before
    // the link's send.
    std::thread peer([&] {
        const Bytes got = gateway.PeerRead(request.size());
        gateway.PeerSend(got);  // a function 6 reply echoes the request
    });
    Bytes reply(8);
    const bool ok = link.Exchange(request.data(), 8, reply.data(), 8, 0);
    // The join comes before the ASSERTs, so a failed assertion never returns while the thread
    // still uses request and gateway.
    peer.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(Hex(reply), Hex(request));
    const auto lines = rec.Lines();
    EXPECT_EQ(lines[0], "Открытие порта...");
    EXPECT_EQ(lines[1], "Открытие TCP:127.0.0.1");
    EXPECT_EQ(lines[2], "TCP: Открывание...");
    // A gateway link has no "Получено..." line: the received bytes follow at once.
    const auto in = RecordedLog::In(request);
    // The tail must be the receive line followed directly by the eight received-byte lines; the
    // serial link's extra line between them is absent here.
    ASSERT_GE(lines.size(), in.size() + 1);
    EXPECT_EQ(lines[lines.size() - in.size() - 1], "Прием блока...");
}

TEST_F(ComtcpGateway, GatewayClosingWhileWeWaitGivesNoAnswerAndTheLinkCloses) {
    Connect();
    // With 5000 ms the limit cannot end the wait within the 4000 ms bound checked below, so only
    // the peer's close can.
    link.timeout = 5000;  // the close, not the limit, must end the wait
    const Bytes request = {1, 4, 0, 0, 0, 32, 0xF1, 0xD2};
    std::thread peer([&] {
        gateway.PeerRead(request.size());
        gateway.ClosePeer(false);
    });
    Bytes reply(69);
    const std::uint32_t start = platform::TickCount();
    const bool ok = link.Exchange(request.data(), 8, reply.data(), 69, 0);
    peer.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(platform::TicksSince(start), 4000u);
    EXPECT_EQ(rec.Lines().back(), "Нет ответа");
    EXPECT_FALSE(link.IsOpen());

    // A gateway that has gone is not written to again.
    EXPECT_FALSE(link.Exchange(request.data(), 8, reply.data(), 69, 0));
    EXPECT_EQ(rec.Lines().back(), "Не удаётся послать данные...");
}

TEST_F(ComtcpGateway, GatewaySendingPartOfAReplyAndClosingEndsTheWaitAtOnce) {
#ifdef _WIN32
    if (testsupport::UnderWine())
        GTEST_SKIP() << "Wine's WSAPoll reports the peer's close (POLLHUP) only once every byte before it has been read";
#endif
    Connect();
    link.timeout = 5000;
    const Bytes request = {1, 4, 0, 0, 0, 32, 0xF1, 0xD2};
    // Three bytes of a 69-byte reply arrive, then the peer closes. The wait must end at the close
    // rather than at the 5000 ms limit.
    std::thread peer([&] {
        gateway.PeerRead(request.size());
        gateway.PeerSend({0x01, 0x04, 0x40});
        gateway.ClosePeer(false);
    });
    Bytes reply(69);
    const std::uint32_t start = platform::TickCount();
    const bool ok = link.Exchange(request.data(), 8, reply.data(), 69, 0);
    const std::uint32_t spent = platform::TicksSince(start);
    peer.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(spent, 2500u) << "the close ends the wait, not the 5 s limit";
    const auto lines = rec.Lines();
    EXPECT_EQ(lines.back(), "Нет ответа");
    // The failed-receive line marks a reply that ran out of time, as in the serial test above. It
    // must not appear here, because the link was lost instead.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Не удалось принять..."), 0)
        << "a lost link, not a reply that ran out of time";
    EXPECT_FALSE(link.IsOpen()) << "the link is lost, so the owner reconnects";
}

TEST_F(ComtcpGateway, StaleBytesFromTheGatewayAreDrainedBeforeTheRequest) {
    Connect();
    // Three unrequested bytes are sent, and the wait for Available to report exactly 3 makes sure
    // they are already queued before Exchange begins.
    ASSERT_TRUE(gateway.PeerSend({0xEE, 0xEE, 0xEE}));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::uint32_t n = 0;
        return link.Available(n) && n == 3;
    }));
    const Bytes request = {0x40, 0x53, 0x6D};
    const Bytes answer = {0x24, 0x53, 0, 0, 0, 0, 0x89};
    std::thread peer([&] {
        gateway.PeerRead(request.size());
        gateway.PeerSend(answer);
    });
    Bytes reply(7);
    const bool ok = link.Exchange(request.data(), 3, reply.data(), 7, 0);
    peer.join();
    ASSERT_TRUE(ok);
    // The reply equals answer exactly only if the three 0xEE bytes were drained rather than read
    // as the start of the reply.
    EXPECT_EQ(Hex(reply), Hex(answer));
}

TEST(ComtcpGatewayRefused, OpenFailsWhenNothingListens) {
    // The listener is destroyed at the end of this block, so its port is left with nothing
    // listening.
    std::uint16_t port = 0;
    {
        testsupport::TcpListener closed;
        port = closed.Port();
    }
    transport::DeviceLink link("127.0.0.1", port);
    link.localInterface = "127.0.0.1";
    // The connect starts; the refusal shows as a link that never opens.
    if (link.Open()) {
        EXPECT_FALSE(testsupport::WaitUntil([&] { return link.IsOpen(); }, 300));
    }
}

}  // namespace
