// Waiting on several sockets at once, a wake-up among them: what the stand-in
// controller's loop rests on, on every system.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/socket.h"
#include "platform/tick.h"
#include "platform/wake_pipe.h"

namespace {

using platform::SocketWait;

TEST(WaitSockets, WakeFromAnotherThreadEndsTheWaitAndDrainRearmsIt) {
    platform::WakePipe wake;
    int error = 0;
    ASSERT_TRUE(wake.Open(error)) << error;

    SocketWait idle{wake.WaitHandle()};
    // A timeout is not a failure: WaitSockets still returns true and only leaves ready clear.
    ASSERT_TRUE(platform::WaitSockets({&idle, 1}, 20, error)) << error;
    EXPECT_FALSE(idle.ready) << "nothing woke it";

    // The waker sleeps first so the main thread is already blocked in WaitSockets when the
    // wake-ups arrive.
    std::thread waker([&wake] {
        platform::SleepMs(50);
        wake.Wake();
        wake.Wake();  // two wake-ups before the drain are one
    });
    SocketWait woken{wake.WaitHandle()};
    const std::uint32_t start = platform::TickCount();
    // The 10 s limit only guards against a hang; the 5000-tick check below shows that the wake,
    // not the timeout, ended the wait.
    ASSERT_TRUE(platform::WaitSockets({&woken, 1}, 10000, error)) << error;
    waker.join();
    EXPECT_TRUE(woken.ready);
    EXPECT_LT(platform::TicksSince(start), 5000u);

    // After Drain the handle reads as idle again despite the two Wake calls, which lets a loop
    // wait on it over and over.
    wake.Drain();
    SocketWait drained{wake.WaitHandle()};
    ASSERT_TRUE(platform::WaitSockets({&drained, 1}, 20, error)) << error;
    EXPECT_FALSE(drained.ready) << "Drain takes every wake-up away";
}

TEST(WaitSockets, ReportsWhichSocketIsReadyAndLeavesOutNoSocket) {
    int error = 0;
    platform::Ipv4Address bound;
    // Port 0 lets the system pick a free port, which comes back in bound; the backlog is 2.
    const platform::SocketHandle listener = platform::ListenTcp({platform::kLoopbackHost, 0}, 2, bound, error);
    ASSERT_NE(listener, platform::kNoSocket) << platform::SocketErrorText(error);
    platform::WakePipe wake;
    ASSERT_TRUE(wake.Open(error));

    const platform::SocketHandle client = platform::OpenTcpSocket(error);
    ASSERT_NE(client, platform::kNoSocket);
    ASSERT_EQ(platform::StartConnect(client, {platform::kLoopbackHost, bound.port}, error),
              platform::ConnectStart::Connected)
        << platform::SocketErrorText(error);

    // An entry holding kNoSocket must be passed over without failing the call, and each entry gets
    // its own ready flag.
    std::array<SocketWait, 3> waits{{{platform::kNoSocket}, {listener}, {wake.WaitHandle()}}};
    ASSERT_TRUE(platform::WaitSockets(waits, 5000, error)) << error;
    EXPECT_FALSE(waits[0].ready);
    EXPECT_TRUE(waits[1].ready) << "a pending connection makes the listener readable";
    EXPECT_FALSE(waits[2].ready);

    const platform::SocketHandle peer = platform::AcceptSocket(listener, error);
    ASSERT_NE(peer, platform::kNoSocket);
    // The second field asks for writability instead of readability.
    SocketWait out{peer, true};
    ASSERT_TRUE(platform::WaitSockets({&out, 1}, 5000, error));
    EXPECT_TRUE(out.ready) << "a fresh connection takes bytes";

    const char byte = 'x';
    // One byte from the client is enough to make the accepted peer readable.
    ASSERT_EQ(platform::SendSocket(client, &byte, 1, error), 1);
    SocketWait in{peer};
    ASSERT_TRUE(platform::WaitSockets({&in, 1}, 5000, error));
    EXPECT_TRUE(in.ready);

    for (platform::SocketHandle s : {peer, client, listener}) platform::CloseSocket(s, error);
}

}  // namespace
