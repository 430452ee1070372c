// The monitor's poll thread against the stand-in controller over loopback TCP
// and a pseudo-terminal: the status sequences, the settings reads, the queued
// writes, the reconnect after a lost gateway and the stop.
#include "monitor/poll_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "sim/simulator.h"
#include "support/platform_skips.h"
#include "support/com_alias.h"
#include "support/poll_harness.h"
#include "support/temp_dir.h"

namespace {

using testsupport::StartSim;
using testsupport::TcpParams;
using testsupport::TcpSim;

class PollThreadTest : public testsupport::PollThreadFixture {};

// Both a default LinkSettings and one whose TCP address holds only blanks and a tab must count as
// no link at all: one status, no connect attempt.
TEST_F(PollThreadTest, NoLinkStaysNotUsedAndStopsAtOnce) {
    transport::LinkSettings none;
    transport::LinkSettings blank = TcpParams(502);
    blank.tcpAddress = " \t ";
    for (const transport::LinkSettings& params : {none, blank}) {
        // Cleared on each pass so the second set of settings is judged only by its own statuses.
        view.statuses.clear();
        Start(params);
        // The predicate only turns true if a second status arrives, so Until returning false after
        // 300 ms means kNotUsed stayed the only one.
        EXPECT_FALSE(Until([&] { return view.statuses.size() > 1; }, 300));
        const std::uint32_t start = platform::TickCount();
        Stop();
        // A thread with no link must not sit in a wait that delays Stop; 1000 ticks is the bound.
        EXPECT_LT(platform::TicksSince(start), 1000u);
        EXPECT_EQ(view.statuses, std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed});
        // kFinished is read from the thread after Stop but never reaches the view, whose list
        // holds only kNotUsed.
        EXPECT_EQ(thread->GetStatus(), transport::LinkStatus::kFinished);
    }
}

TEST_F(PollThreadTest, LiveControllerOverTcpConnectsAndShowsStateBeforeSettings) {
    auto controller = StartSim(TcpSim());
    Start(TcpParams(controller->TcpPort()));
    // Two states and a settings block mean the first cycle and part of the next are in the event
    // list, so the first seven events can be compared.
    ASSERT_TRUE(Until([&] { return view.setups > 0 && view.states > 1; }));
    EXPECT_EQ(std::vector<transport::LinkStatus>(view.statuses.begin(), view.statuses.begin() + 4),
              (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected}));
    // The first poll's state comes before status 6; the settings follow in the next cycle.
    const std::vector<std::string> start(view.events.begin(), view.events.begin() + 7);
    // The "status N" events match the statuses checked above: 1 for kNotUsed, 2 for kOpening, 4
    // for kPortOpen and 6 for kConnected. The first state comes before kConnected is reported.
    EXPECT_EQ(start, (std::vector<std::string>{"status 1", "status 2", "status 4", "state", "status 6", "setup",
                                               "state"}));
    EXPECT_EQ(view.setup[protocol::ModbusAdr], 1);
    EXPECT_EQ(view.state[protocol::Sensor1State], protocol::kSensorNormal);
    // A clean start gives the view no message texts.
    EXPECT_TRUE(view.texts.empty());
}

TEST_F(PollThreadTest, LiveControllerOnAPseudoTerminal) {
    // Skips the test where the platform has no pseudo-terminals.
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    sim::SimulatorConfig config;
    config.address = 7;
    auto controller = StartSim(config);
    // COM port 211 is made to lead to the controller's pseudo-terminal, so a kCom link on that
    // number reaches it.
    testsupport::ComAlias alias(211, controller->PtyPath());
    transport::LinkSettings params;
    params.type = transport::LinkSettings::kCom;
    params.comPort = 211;
    // The shown address 7 matches config.address, so the settings read must come back with
    // ModbusAdr 7.
    Start(params, 7);
    ASSERT_TRUE(Until([&] { return view.setups > 0; }));
    EXPECT_EQ(std::vector<transport::LinkStatus>(view.statuses.begin(), view.statuses.begin() + 4),
              (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected}));
    EXPECT_EQ(view.setup[protocol::ModbusAdr], 7);
}

TEST_F(PollThreadTest, PortThatCannotBeOpenedShowsOpenErrorAndStopsWithinMilliseconds) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    testsupport::TempDir dir;
    // The alias points at a path in an empty temporary folder, so opening port 212 fails.
    testsupport::ComAlias alias(212, dir.file("no-such-device"));
    transport::LinkSettings params;
    params.type = transport::LinkSettings::kCom;
    params.comPort = 212;
    // Below the allowed range on purpose: the last check expects 3 raised to 10.
    params.timeout = 3;
    Start(params);
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kOpenError));
    // After kOpenError nothing follows within 300 ms, so a failed open is not retried.
    EXPECT_FALSE(Until([&] { return view.statuses.size() > 3; }, 300)) << "no retry after a failed open";
    const std::uint32_t start = platform::TickCount();
    Stop();
    // Stopping after a failed open must take under 100 ms, ten times stricter than the no-link
    // case.
    EXPECT_LT(platform::TicksSince(start), 100u);
    EXPECT_EQ(view.statuses, (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kOpenError}));
    EXPECT_EQ(thread->connParams.timeout, 10u) << "the time-out is clamped to 10..5000";
}

TEST_F(PollThreadTest, EveryOtherPollLostGoesBackToPortOpenAtTheSixthFailureAndRereadsSettings) {
    auto config = TcpSim();
    std::string error;
    ASSERT_TRUE(config.faults.Add("every-other-poll", error)) << error;
    auto controller = StartSim(config);
    Start(TcpParams(controller->TcpPort(), 50));
    // 4, 6, then six failed polls (every other one) back to 4, then 6 again.
    ASSERT_TRUE(Until([&] {
        // Two kConnected statuses and two settings reads mean one full loss and recovery have
        // happened; 30 s leaves room for the six failed polls.
        return std::count(view.statuses.begin(), view.statuses.end(), transport::LinkStatus::kConnected) >= 2 && view.setups >= 2;
    }, 30000));
    const std::vector<transport::LinkStatus> expected{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected};
    // Only the first six statuses are fixed; after that the cycle of losses goes on.
    EXPECT_EQ(std::vector<transport::LinkStatus>(view.statuses.begin(), view.statuses.begin() + 6), expected);
    // DeviceLost right after the return to 4; a settings read after each return to 6.
    const auto lost = std::find(view.events.begin(), view.events.end(), "lost");
    ASSERT_NE(lost, view.events.end());
    // The "lost" report comes straight after the drop back to status 4, with nothing between them.
    EXPECT_EQ(*(lost - 1), "status 4");
    // Searching from "lost" onward shows the settings are read again after the reconnect.
    EXPECT_NE(std::find(lost, view.events.end(), "setup"), view.events.end());
    // Both error texts must reach the view: the unread data for address 1 and the failed function
    // 3 command.
    EXPECT_NE(std::find(view.texts.begin(), view.texts.end(), "Не прочитаны данные: 1"), view.texts.end());
    EXPECT_NE(std::find(view.texts.begin(), view.texts.end(), "Не удалось выполнить MODBUS команду Func=3..."),
              view.texts.end());
}

TEST_F(PollThreadTest, WritesRunInTheRestOfTheCycleAndCountZeroIsDropped) {
    auto controller = StartSim(TcpSim());
    Start(TcpParams(controller->TcpPort()));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
    device::Task empty;
    empty.kind = device::TaskKind::kWrite;
    empty.addr = protocol::MotorTime;
    empty.count = 0;
    // The count-0 task goes straight onto the queue; it must be dropped without any write report.
    thread->PushTask(empty);
    const std::uint16_t motor[] = {3000};
    ASSERT_TRUE(thread->AddWriteTask(protocol::MotorTime, 1, motor));
    const std::uint16_t pair[] = {7, 2500};  // AlarmTime, SensorTime with function 16
    ASSERT_TRUE(thread->AddWriteTask(protocol::AlarmTime, 2, pair));
    // Queued after the two writes, so the settings it reads already hold their values, which the
    // checks at the end rely on.
    ASSERT_TRUE(thread->AddReadSetupTask());
    const int setupsBefore = view.setups;
    ASSERT_TRUE(Until([&] { return view.writes.size() >= 2 && view.setups > setupsBefore; }));
    // Three write tasks were queued; two reports show the empty one was dropped.
    ASSERT_EQ(view.writes.size(), 2u) << "the Count 0 task gives no report";
    EXPECT_TRUE(view.writes[0].first);
    // The first report is the one-register write, so nothing from the count-0 task came before it.
    EXPECT_EQ(view.writes[0].second.count, 1);
    EXPECT_TRUE(view.writes[1].first);
    // 3000 from the first write; 7 and 2500 from the two-register write.
    EXPECT_EQ(view.setup[protocol::MotorTime], 3000);
    EXPECT_EQ(view.setup[protocol::AlarmTime], 7);
    EXPECT_EQ(view.setup[protocol::SensorTime], 2500);
}

TEST_F(PollThreadTest, QueuedWritesWaitWhileTheCycleHasNoTimeLeft) {
    auto config = TcpSim();
    std::string error;
    ASSERT_TRUE(config.faults.Add("silent", error));
    auto controller = StartSim(config);
    // A silent controller with a 600 time-out leaves no time in the cycle after the failed poll.
    Start(TcpParams(controller->TcpPort(), 600));  // each failed poll uses up the whole cycle
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kPortOpen));
    const std::uint16_t value[] = {1};
    ASSERT_TRUE(thread->AddWriteTask(protocol::ValveCmd, 1, value));
    // For two seconds the queued write gets no report, because it only runs in time left over in a
    // cycle.
    EXPECT_FALSE(Until([&] { return !view.writes.empty(); }, 2000));
    // The link is still kPortOpen: the write neither ran nor changed the status.
    EXPECT_EQ(view.statuses.back(), transport::LinkStatus::kPortOpen);
}

TEST_F(PollThreadTest, ReconnectsByItselfWhenTheGatewayRestarts) {
    auto controller = StartSim(TcpSim());
    // Kept so the restarted controller listens on the same port the thread reconnects to.
    const std::uint16_t port = controller->TcpPort();
    Start(TcpParams(port));
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kConnected));
    const std::size_t before = view.statuses.size();
    controller->Stop();
    // Only statuses after index `before` count, so the kOpening of the first connect does not
    // match.
    ASSERT_TRUE(UntilStatusSince(transport::LinkStatus::kOpening, before));
    EXPECT_NE(std::find(view.events.begin(), view.events.end(), "lost"), view.events.end());
    // Writes queued while the gateway is away are carried out once it is back.
    const std::uint16_t value[] = {4321};
    // Queued while no controller listens; it must survive until the reconnect.
    ASSERT_TRUE(thread->AddWriteTask(protocol::MotorTime, 1, value));
    controller = StartSim(TcpSim(port));
    const int setupsBefore = view.setups;
    // Back to kConnected with a fresh settings read shows the thread reconnected on its own.
    ASSERT_TRUE(Until([&] { return view.statuses.back() == transport::LinkStatus::kConnected && view.setups > setupsBefore; }));
    ASSERT_TRUE(Until([&] { return !view.writes.empty(); }));
    EXPECT_TRUE(view.writes[0].first);
    // The value written after the reconnect is in the new controller's registers.
    EXPECT_EQ(controller->SetupRegs()[protocol::MotorTime], 4321);
}

TEST_F(PollThreadTest, DebugSwitchWritesTheTrafficLog) {
    auto controller = StartSim(TcpSim());
    transport::LinkSettings params = TcpParams(controller->TcpPort());
    params.debug = true;
    Start(params);
    ASSERT_TRUE(Until([&] { return view.setups > 0; }));
    // The log is read only after Stop, when the thread has finished writing it.
    Stop();
    const std::string log = logs.read("Brenvolt.log");
    EXPECT_NE(log.find("Открытие TCP:127.0.0.1"), std::string::npos);
    EXPECT_NE(log.find("Посылаем запрос длиной: 8, ждем в ответ 69 байтов..."), std::string::npos);
    // The marker for received bytes shows that replies are logged as well as requests.
    EXPECT_NE(log.find("      <  "), std::string::npos);
}

}  // namespace
