// Why a link did not open, and that it was lost: the poll thread names the
// device and the reason beside status 3 and in the debug window and the
// traffic log, for a missing device, a port another program holds, a device
// the user may not open, a refused gateway, and a gateway that closes; while
// it tries again the status says when the next attempt is.
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/serial_port.h"
// Before the child helpers: on Windows they bring <windows.h>, whose PURGE_*
// and SETRTS macros would clash with the port's own constants.
#include "transport/com_port.h"
#include "support/child_process.h"
#include "support/com_alias.h"
#include "support/platform_skips.h"
#include "support/poll_harness.h"
#ifndef _WIN32
#include "support/pty_pair.h"
#endif
#include "support/tcp_listener.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ComParams;
using testsupport::TcpParams;

constexpr char kOpenError[] = "Ошибка открытия порта ! ";

class LinkFailuresTest : public testsupport::PollThreadFixture {
protected:
    std::string Log() const {
        std::ifstream in(logs.path() + "/Brenvolt.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Status 3 with `note`, the same words after the status text in the
    // debug window and the traffic log, and no retry of a port that did not
    // open (the window replaces the thread when the user asks).
    void ExpectOpenFailure(const std::string& note) {
        ASSERT_TRUE(UntilStatus(transport::LinkStatus::kOpenError)) << ::testing::PrintToString(view.events);
        ASSERT_FALSE(view.notes.empty());
        EXPECT_EQ(view.notes.back(), note);
        EXPECT_EQ(view.texts, std::vector<std::string>{kOpenError + note});
        EXPECT_NE(Log().find(kOpenError + note), std::string::npos) << Log();
        EXPECT_FALSE(Until([&] { return view.statuses.size() > 3; }, 300)) << "no retry";
    }
    static transport::LinkSettings Logged(transport::LinkSettings p) {
        p.debug = true;
        return p;
    }
};

TEST_F(LinkFailuresTest, MissingDeviceIsNamedWithItsPath) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    testsupport::TempDir dir;
    testsupport::ComAlias alias(214, dir.file("ttyUSB7"));
    Start(Logged(ComParams(214)));
    ExpectOpenFailure("COM214 (" + dir.file("ttyUSB7") + "): устройство отсутствует");
}

TEST_F(LinkFailuresTest, NumberWithoutADeviceIsNamedAlone) {
#ifndef _WIN32  // there the COM numbers are the system's own
    testsupport::ComAlias alias(215, "/nonexistent");  // private alias folder; COM200 has none
#endif
    Start(ComParams(200));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kOpenError));
#ifdef _WIN32  // every number names the system's device of that number
    EXPECT_EQ(view.notes.back(), "COM200 (\\\\.\\COM200): устройство отсутствует");
#else
    EXPECT_EQ(view.notes.back(), "COM200: устройство отсутствует");
#endif
}

TEST_F(LinkFailuresTest, PortHeldByAnotherProgramIsBusy) {
#ifdef _WIN32
    SKIP_WITHOUT_PSEUDO_TERMINALS();
#else
    testsupport::PtyPair pty;
    platform::SerialPort other;
    ASSERT_TRUE(other.Open(pty.path()));
    testsupport::ComAlias alias(216, pty.path());
    Start(Logged(ComParams(216)));
    ExpectOpenFailure("COM216 (" + pty.path() + "): занято другой программой");
#endif
}

// A device the user may not open. Root opens it anyway, so as root the
// thread runs in a child process that has given up root first.
TEST_F(LinkFailuresTest, DeviceTheUserMayNotOpenAsksForTheDialoutGroup) {
#ifdef _WIN32
    SKIP_WITHOUT_PSEUDO_TERMINALS();
#else
    testsupport::PtyPair pty;
    ASSERT_EQ(chmod(pty.path().c_str(), 0), 0);
    testsupport::ComAlias alias(217, pty.path());
    const std::string note = "COM217 (" + pty.path() + "): нет доступа: добавьте пользователя в группу dialout";
    if (geteuid() != 0) {
        Start(Logged(ComParams(217)));
        ExpectOpenFailure(note);
        return;
    }
    // The child must reach the alias through the private folders.
    for (std::string folder = alias.Folder(); folder.size() > 1 && folder != "/tmp";
         folder = folder.substr(0, folder.rfind('/')))
        chmod(folder.c_str(), 0755);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    // The child's few words fit in the pipe: they are read once it has ended.
    const int status = testsupport::RunInChild([&] {
        ::close(result[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
        platform::SyncQueue queue;
        testsupport::RecordingView view;
        monitor::PollThread thread(&view, ComParams(217), 1, &queue);
        thread.localInterface = "127.0.0.1";
        if (!thread.Start()) return 3;
        queue.ServeUntil([&] { return !view.statuses.empty() && view.statuses.back() == transport::LinkStatus::kOpenError; }, 10000);
        thread.TerminateAndWait();
        const std::string got = (view.notes.empty() ? "" : view.notes.back()) + "\n" +
                                (view.texts.empty() ? "" : view.texts.back());
        const ssize_t ignored = write(result[1], got.data(), got.size());
        (void)ignored;
        return 0;
    }, 20000);
    ::close(result[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(result[0]);
    ASSERT_EQ(status, 0) << "the child's result";
    EXPECT_EQ(got, note + "\n" + kOpenError + note);
#endif
}

TEST_F(LinkFailuresTest, RefusedGatewayIsNamedAndTriedAgainWithACountdown) {
    std::uint16_t port = 0;
    {
        testsupport::TcpListener closed;
        port = closed.Port();
    }
    Start(Logged(TcpParams(port)));
    const std::string reason = "TCP 127.0.0.1:" + std::to_string(port) + ": соединение отклонено";
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kOpenError));
    ASSERT_TRUE(Until([&] { return view.notes.size() >= 2; }));
    EXPECT_EQ(view.notes[0], reason);
    EXPECT_EQ(view.notes[1], reason + ", повтор через 4 с");
    // The countdown goes on second by second, and then the gateway is tried
    // again; a reason that stays the same is posted once only.
    const auto retried = [&] {
        return std::find(view.notes.begin(), view.notes.end(), reason + ", повтор ...") != view.notes.end();
    };
    ASSERT_TRUE(Until(retried, 6000)) << ::testing::PrintToString(view.notes);
    EXPECT_NE(std::find(view.notes.begin(), view.notes.end(), reason + ", повтор через 1 с"), view.notes.end());
    EXPECT_EQ(view.texts, std::vector<std::string>{kOpenError + reason});
    EXPECT_NE(Log().find(kOpenError + reason), std::string::npos);
}

TEST_F(LinkFailuresTest, GatewayThatNeverTakesTheConnectionGivesNoAnswer) {
    testsupport::FullListener gateway;
    Start(TcpParams(gateway.Port()));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kOpenError, 6000));
    EXPECT_EQ(view.notes.at(0), "TCP 127.0.0.1:" + std::to_string(gateway.Port()) + ": нет ответа");
}

// The gateway accepts, then closes: the loss is written to the debug window
// and the traffic log before the thread opens the link again.
TEST_F(LinkFailuresTest, GatewayThatClosesIsReportedBeforeTheReconnect) {
    testsupport::TcpListener gateway;
    Start(Logged(TcpParams(gateway.Port())));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
    ASSERT_TRUE(gateway.Accept());
    testsupport::CloseSocketHandle(gateway.peer);
    const std::string lost = "Связь потеряна: TCP 127.0.0.1:" + std::to_string(gateway.Port()) + ": соединение закрыто";
    ASSERT_TRUE(Until([&] { return view.Count("status 2") == 2; })) << ::testing::PrintToString(view.events);
    const auto text = std::find(view.events.begin(), view.events.end(), "text " + lost);
    ASSERT_NE(text, view.events.end()) << ::testing::PrintToString(view.events);
    EXPECT_EQ(std::find(text, view.events.end(), "status 2") - text, 1) << "the line comes before the reconnect";
    EXPECT_NE(Log().find(lost), std::string::npos);
}

}  // namespace
