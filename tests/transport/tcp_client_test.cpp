// TcpClient against real listeners on 127.0.0.1 (any free port).
#include "transport/tcp_client.h"

#include "platform/socket.h"
#include "platform/tick.h"
#include "support/tcp_listener.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::kNoSocket;
using platform::SocketHandle;
using testsupport::WaitUntil;
using Listener = testsupport::TcpListener;

// Connects `client` to `listener` and waits until both ends see the connection.
void ConnectTo(transport::TcpClient& client, Listener& listener) {
    // The arguments are the local interface, local port 0 (any) and the remote host and port. A
    // true result means only that the connect has started; Accept and the IsConnected poll wait
    // for it to complete.
    ASSERT_TRUE(client.Connect("127.0.0.1", 0, "127.0.0.1", listener.Port()))
        << client.GetLastError();
    ASSERT_TRUE(listener.Accept());
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
}

TEST(TcpClient, ConnectsBindsAndMovesBytesBothWays) {
    Listener listener;
    transport::TcpClient client;
    ConnectTo(client, listener);
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kOk);
    // The local side is bound to the loopback interface asked for, and the remote port is the
    // listener's.
    EXPECT_EQ(client.GetLocalAddress().host, platform::kLoopbackHost);
    EXPECT_EQ(client.GetRemoteAddress().port, listener.Port());

    const std::vector<std::uint8_t> request{0x01, 0x04, 0x00, 0x00, 0x00, 0x20, 0xF1, 0xD2};
    ASSERT_TRUE(client.Send(request.data(), request.size()));
    // LastCount is the size of the last call, and the totals add up across calls.
    EXPECT_EQ(client.GetLastCount(), 8);
    EXPECT_EQ(client.GetTotalSent(), 8);
    EXPECT_EQ(listener.PeerRead(8), request);

    const std::vector<std::uint8_t> reply{0x01, 0x04, 0x02, 0x00, 0x0A};
    ASSERT_TRUE(listener.PeerSend(reply));
    // The test waits until all five bytes are queued, because Receive with fewer waiting than
    // asked returns a short read.
    ASSERT_TRUE(WaitUntil([&] { return client.Available() == reply.size(); }));
    std::vector<std::uint8_t> got(reply.size());
    ASSERT_TRUE(client.Receive(got.data(), got.size()));
    EXPECT_EQ(got, reply);
    EXPECT_EQ(client.GetTotalReceived(), 5);
    EXPECT_TRUE(client.IsConnected());

    // Close drops the socket, and the peer sees the connection end.
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.HasSocket());
    EXPECT_TRUE(listener.PeerSeesClose());
}

TEST(TcpClient, NamesLocalhostWithoutTheNameService) {
    Listener listener;
    transport::TcpClient client;
    // "localhost" resolves to loopback with no lookup. The empty local interface leaves the local
    // host as 0, meaning any interface.
    ASSERT_TRUE(client.Connect("", 0, "localhost", listener.Port()));
    EXPECT_EQ(client.GetLocalAddress().host, 0u);  // empty interface: any
    EXPECT_EQ(client.GetRemoteAddress().host, platform::kLoopbackHost);
    ASSERT_TRUE(listener.Accept());
    EXPECT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
}

TEST(TcpClient, IsConnectedOnlyOnceTheConnectHasCompleted) {
    // With a backlog of 0 the kernel queues one connection and drops further SYNs
    // until that one is accepted, which holds the second connect in progress.
    Listener listener(0);
    transport::TcpClient first;
    ASSERT_TRUE(first.Connect("127.0.0.1", 0, "127.0.0.1", listener.Port()));
    ASSERT_TRUE(WaitUntil([&] { return first.IsConnected(); }));

    transport::TcpClient second;
    ASSERT_TRUE(second.Connect("127.0.0.1", 0, "127.0.0.1", listener.Port()));
    EXPECT_EQ(second.GetStatus(), transport::TcpClient::kOk);
    EXPECT_TRUE(second.HasSocket());
    // For about 100 ms of polling, the second connect stays in progress: it has a socket and an OK
    // status, yet IsConnected stays false.
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(second.IsConnected()) << "round " << i;
        platform::SleepMs(5);
    }
    std::uint8_t byte = 0x55;
    EXPECT_FALSE(second.Send(&byte, 1));  // not connected yet: refused, nothing queued

    ASSERT_TRUE(listener.Accept());  // makes room; the retried SYN now gets through
    // The long limit leaves room for the kernel to resend the SYN after Accept frees the queue.
    EXPECT_TRUE(WaitUntil([&] { return second.IsConnected(); }, 15000));
}

TEST(TcpClient, UnresolvableNamesFailBeforeAnySocket) {
    struct Case {
        const char* local;
        const char* remote;
        std::uint32_t error;
    };
    // Names under ".invalid" never reach the name service, so nothing leaves the host.
    const Case cases[] = {
        {"0.0.0.0", "no-such-gateway.invalid", platform::kErrorHostNotFound},
        {"0.0.0.0", "INVALID.", platform::kErrorHostNotFound},
        {"0.0.0.0", "bad host name", platform::kErrorHostNotFound},
        {"0.0.0.0", "", 0},
        {"lan.invalid", "127.0.0.1", platform::kErrorHostNotFound},
    };
    // Each name fails inside Connect with status kFailed and no socket. The empty remote name
    // fails with error 0 rather than host-not-found.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.local) + " -> " + c.remote);
        transport::TcpClient client;
        EXPECT_FALSE(client.Connect(c.local, 0, c.remote, 4001));
        EXPECT_EQ(client.GetStatus(), transport::TcpClient::kFailed);
        EXPECT_EQ(client.GetLastError(), c.error);
        EXPECT_FALSE(client.HasSocket());
        EXPECT_FALSE(client.IsConnected());
    }
}

TEST(TcpClient, ClosedPortFails) {
    std::uint16_t port = 0;
    {
        Listener gone;
        port = gone.Port();
    }
    transport::TcpClient client;
    // The refusal comes either at once or when the connect completes.
    if (client.Connect("127.0.0.1", 0, "127.0.0.1", port)) {
        // IsConnected is called for its effect of checking the pending connect. The wait ends once
        // the refusal has made the client drop its socket.
        EXPECT_TRUE(WaitUntil([&] {
            client.IsConnected();
            return !client.HasSocket();
        }));
    }
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kFailed);
    EXPECT_EQ(client.GetLastError(), static_cast<std::uint32_t>(ECONNREFUSED));
}

TEST(TcpClient, BadLocalInterfaceFailsCleanly) {
    Listener listener;
    transport::TcpClient client;
    // 192.0.2.1 is a documentation address that no interface here holds.
    EXPECT_FALSE(client.Connect("192.0.2.1", 0, "127.0.0.1", listener.Port()));
    // A bind failure leaves status -1 and EADDRNOTAVAIL. Close still succeeds, and the same object
    // can connect again afterwards.
    EXPECT_EQ(client.GetStatus(), -1);
    EXPECT_EQ(client.GetLastError(), static_cast<std::uint32_t>(EADDRNOTAVAIL));
    EXPECT_FALSE(client.IsConnected());
    std::uint8_t byte = 1;
    EXPECT_FALSE(client.Send(&byte, 1));
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.HasSocket());
    // The same client connects once given a good interface.
    ConnectTo(client, listener);
}

TEST(TcpClient, SecondConnectDropsTheFirstAndResetsTotals) {
    Listener listener;
    transport::TcpClient client;
    ConnectTo(client, listener);
    const std::vector<std::uint8_t> out{1, 2, 3};
    ASSERT_TRUE(client.Send(out.data(), out.size()));
    ASSERT_TRUE(listener.PeerSend({9, 9}));
    ASSERT_TRUE(WaitUntil([&] { return client.Available() == 2; }));
    std::uint8_t in[2];
    ASSERT_TRUE(client.Receive(in, 2));
    ASSERT_EQ(client.GetTotalSent(), 3);
    ASSERT_EQ(client.GetTotalReceived(), 2);
    // The first accepted socket is set aside so the listener's peer slot is empty while the client
    // reconnects. It is put back afterwards to check that it sees the close.
    const SocketHandle firstPeer = listener.peer;
    listener.peer = kNoSocket;

    // Reconnecting zeroes the totals and the last count, even though the new connect has not
    // completed yet.
    ASSERT_TRUE(client.Connect("127.0.0.1", 0, "127.0.0.1", listener.Port()));
    EXPECT_EQ(client.GetTotalSent(), 0);
    EXPECT_EQ(client.GetTotalReceived(), 0);
    EXPECT_EQ(client.GetLastCount(), 0);

    listener.peer = firstPeer;
    EXPECT_TRUE(listener.PeerSeesClose());  // the first connection was closed
    ASSERT_TRUE(listener.Accept());
    EXPECT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
}

TEST(TcpClient, ShortReceiveReportsWhatCame) {
    Listener listener;
    transport::TcpClient client;
    ConnectTo(client, listener);
    ASSERT_TRUE(listener.PeerSend({1, 2, 3, 4, 5}));
    ASSERT_TRUE(WaitUntil([&] { return client.Available() == 5; }));
    std::uint8_t buf[8] = {};
    // Five of eight bytes arrive: status kShort, count 5, and the bytes that came are kept in buf,
    // so buf[4] is 5. A short read leaves the connection up.
    EXPECT_FALSE(client.Receive(buf, 8));
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kShort);
    EXPECT_EQ(client.GetLastCount(), 5);
    EXPECT_EQ(client.GetTotalReceived(), 5);
    EXPECT_EQ(buf[4], 5);
    EXPECT_TRUE(client.IsConnected());  // short is not closed

    // Nothing waiting now: a read is a socket error (would block), not a close.
    EXPECT_FALSE(client.Receive(buf, 1));
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kSocketError);
    EXPECT_EQ(client.GetLastCount(), -1);
    EXPECT_TRUE(client.IsConnected());
}

TEST(TcpClient, SelectAvailableAndDrain) {
    Listener listener;
    transport::TcpClient client;
    ConnectTo(client, listener);

    // Select takes the read, write and error flags and a wait in ms. With nothing queued, read
    // readiness is false after 1 ms, while write readiness is true at once.
    EXPECT_FALSE(client.Select(true, false, false, 1));
    EXPECT_EQ(client.Available(), 0u);
    EXPECT_EQ(client.GetStatus(), 0);
    EXPECT_TRUE(client.Select(false, true, false, 0));

    ASSERT_TRUE(listener.PeerSend({0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(client.Select(true, false, false, 3000));
    ASSERT_TRUE(WaitUntil([&] { return client.Available() == 3; }));
    // Drain reads and discards the three queued bytes but still counts them in the received total.
    // Drain with nothing queued leaves the status at 0.
    client.Drain();
    EXPECT_EQ(client.Available(), 0u);
    EXPECT_EQ(client.GetTotalReceived(), 3);
    EXPECT_FALSE(client.Select(true, false, false, 1));
    client.Drain();  // nothing waiting: no read, no error
    EXPECT_EQ(client.GetStatus(), 0);
    EXPECT_TRUE(client.IsConnected());
}

TEST(TcpClient, PeerCloseIsNoticedAfterTheLastByte) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
#ifdef _WIN32
        // Wine's recv() gives 0 (end of stream) after a reset where Windows
        // fails with WSAECONNRESET, so the reset reads as an orderly close.
        if (reset && testsupport::UnderWine())
            GTEST_SKIP() << "Wine reads a peer's reset as the end of the stream (recv gives 0, not WSAECONNRESET)";
#endif
        Listener listener;
        transport::TcpClient client;
        ConnectTo(client, listener);
        if (!reset) {
            // Bytes sent before the close are still delivered first.
            ASSERT_TRUE(listener.PeerSend({7, 8}));
            ASSERT_TRUE(WaitUntil([&] { return client.Available() == 2; }));
        }
        // After an orderly close, bytes sent before it are still readable and IsConnected stays
        // true until they are read.
        listener.ClosePeer(reset);
        if (!reset) {
            EXPECT_TRUE(client.IsConnected());
            std::uint8_t two[2];
            ASSERT_TRUE(client.Receive(two, 2));
        }
        // Once the connection is seen as lost, the status is kFailed with ENOTCONN for a close or
        // ECONNRESET for a reset. The socket stays until Close is called.
        EXPECT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
        EXPECT_EQ(client.GetStatus(), transport::TcpClient::kFailed);
        EXPECT_EQ(client.GetLastError(), static_cast<std::uint32_t>(reset ? ECONNRESET : ENOTCONN));
        EXPECT_TRUE(client.HasSocket());  // until the owner closes it
        EXPECT_TRUE(client.Close());
    }
}

TEST(TcpClient, ReceiveAndSendOnAClosedPeerSayTheConnectionIsGone) {
    Listener listener;
    transport::TcpClient client;
    ConnectTo(client, listener);
    listener.ClosePeer(false);
    ASSERT_TRUE(WaitUntil([&] { return client.Select(true, false, false, 0); }));
    std::uint8_t buf[4];
    // An end of stream reads as a short read of 0 bytes, and it also makes IsConnected false.
    EXPECT_FALSE(client.Receive(buf, 4));  // end of stream reads as short...
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kShort);
    EXPECT_EQ(client.GetLastCount(), 0);
    EXPECT_FALSE(client.IsConnected());  // ...and as closed

    // Writing into a closed connection fails (no SIGPIPE ends the process).
    const std::vector<std::uint8_t> data(64, 0x11);
    bool failed = false;
    // The first sends after the close can still succeed. The loop retries up to 200 times, 5 ms
    // apart, until a send fails with EPIPE or ECONNRESET.
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !client.Send(data.data(), data.size());
        if (!failed) platform::SleepMs(5);
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kSocketError);
    EXPECT_TRUE(client.GetLastError() == EPIPE || client.GetLastError() == ECONNRESET)
        << client.GetLastError();
    EXPECT_FALSE(client.IsConnected());
}

TEST(TcpClient, OperationsWithoutASocketFailPlainly) {
    transport::TcpClient client;
    std::uint8_t buf[2] = {1, 2};
    // Without a socket, Close succeeds and leaves status and error at 0. Send, Receive and
    // Available then set kFailed; SetBlocking reports ENOTSOCK, Select returns false and Drain
    // does nothing.
    EXPECT_TRUE(client.Close());
    EXPECT_EQ(client.GetStatus(), 0);
    EXPECT_EQ(client.GetLastError(), 0u);

    EXPECT_FALSE(client.Send(buf, 2));
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kFailed);
    EXPECT_EQ(client.GetTotalSent(), 0);
    EXPECT_FALSE(client.Receive(buf, 2));
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kFailed);
    EXPECT_EQ(client.Available(), 0u);
    EXPECT_EQ(client.GetStatus(), transport::TcpClient::kFailed);
    EXPECT_FALSE(client.SetBlocking(true));
    EXPECT_EQ(client.GetLastError(), static_cast<std::uint32_t>(ENOTSOCK));
    EXPECT_FALSE(client.Select(true, true, true, 1));
    client.Drain();
    EXPECT_FALSE(client.IsConnected());
}

}  // namespace
