// The alarm read from a state block and the banner's text, and the decision
// what to tell the desktop from one report to the next.
#include "monitor/alarm_notices.h"
#include "device/alarm_summary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace monitor;
using namespace protocol;

using StateArray = std::array<std::uint16_t, kStateRegCount>;

// Every register starts at zero, so the block holds only the four sensor codes, laid out from
// Sensor1State in the order sensor 1 to 4, and the Inputs word.
StateArray Block(std::array<std::uint16_t, 4> sensors, bool relay) {
    StateArray regs{};
    for (int i = 0; i < 4; ++i) regs[Sensor1State + i] = sensors[i];
    // Other bits of Inputs must not count as the relay.
    regs[Inputs] = static_cast<std::uint16_t>((relay ? kAlarmRelay : 0) | kButton | kValve1OpenEnd);
    return regs;
}

// Going by the cases, code 1 is in norm, 0 is an unused input, 2 is water, 3 is a short circuit,
// and any other code counts as a fault; the expected sensor lists are 1-based.
TEST(AlarmSummary, LevelSensorsAndBannerText) {
    const struct {
        const char* what;
        std::array<std::uint16_t, 4> sensors;
        bool relay;
        device::AlarmLevel level;
        std::vector<int> flooded, faulty;
        const char* text;
    } cases[] = {
        {"all in norm", {1, 1, 1, 1}, false, device::AlarmLevel::kNone, {}, {}, ""},
        {"unused inputs are no fault", {0, 1, 0, 0}, false, device::AlarmLevel::kNone, {}, {}, ""},
        {"water before the alarm delay has passed", {1, 2, 1, 1}, false, device::AlarmLevel::kFlood, {2}, {},
         "Авария: протечка, датчик 2"},
        {"water at two sensors, relay on", {2, 1, 2, 1}, true, device::AlarmLevel::kFlood, {1, 3}, {},
         "Авария: протечка, датчик 1, 3"},
        {"relay still on after the water went", {1, 1, 1, 1}, true, device::AlarmLevel::kFlood, {}, {},
         "Авария: реле \"Авария\" включено"},
        {"short circuit", {1, 3, 1, 1}, false, device::AlarmLevel::kFault, {}, {2}, "Неисправность: датчик 2"},
        {"unknown codes are faults", {4, 1, 1, 0xFFFF}, false, device::AlarmLevel::kFault, {}, {1, 4},
         "Неисправность: датчик 1, 4"},
        {"water and a fault: the alarm first", {3, 1, 1, 2}, true, device::AlarmLevel::kFlood, {4}, {1},
         "Авария: протечка, датчик 4. Неисправность: датчик 1"},
    };
    // SCOPED_TRACE labels each failure with its case's words, since all cases run inside one test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const device::AlarmSummary s = device::SummariseAlarm(Block(c.sensors, c.relay));
        EXPECT_EQ(s.level, c.level);
        EXPECT_EQ(s.flooded, c.flooded);
        EXPECT_EQ(s.faulty, c.faulty);
        // The relay in the summary must follow the relay bit alone, although Block always sets two
        // other Inputs bits beside it.
        EXPECT_EQ(s.relay, c.relay);
        EXPECT_EQ(s.text, c.text);
    }
}

// ---- notices ----

NoticeEvent State(std::uint32_t now, std::array<std::uint16_t, 4> sensors, bool relay = false) {
    // Only state events carry a summary; Lost and Tick carry an empty one, since only their time
    // counts.
    return {NoticeEvent::Kind::kState, now, device::SummariseAlarm(Block(sensors, relay))};
}
NoticeEvent Lost(std::uint32_t now) { return {NoticeEvent::Kind::kLost, now, {}}; }
NoticeEvent Tick(std::uint32_t now) { return {NoticeEvent::Kind::kTick, now, {}}; }

// All four sensors in norm: the dry block most courses start from and return to.
constexpr std::array<std::uint16_t, 4> kDry{1, 1, 1, 1};

// Runs the events from a fresh watch; each notice as "summary|body".
std::vector<std::string> Told(const std::vector<NoticeEvent>& events, std::uint32_t start = 0) {
    NoticeWatch watch;
    std::vector<std::string> told;
    // Each event is taken by value, so shifting its time leaves the caller's list untouched.
    for (NoticeEvent e : events) {
        e.now += start;
        // NextNotices returns the next watch in the step; carrying step.watch forward is what lets
        // each event be judged against the ones before it.
        NoticeStep step = NextNotices(watch, e);
        for (const Notice& n : step.notices) told.push_back(n.summary + "|" + n.body);
        watch = step.watch;
    }
    return told;
}

TEST(AlarmNotices, WhatIsToldForEachCourseOfEvents) {
    const std::string started13 = "Авария: протечка|Датчик 1, 3";
    // The length is the time from the alarm's first read to the dry read, shown as minutes and
    // seconds with the rest dropped: 500 to 2000 is 1500 ms, so 00:01; likewise 0 to 65500 gives
    // 01:05.
    const std::string cleared = "Авария снята|Датчик 1, 3. Длительность аварии: 00:01";
    const std::string lost = "Нет связи с контроллером|Контроллер не отвечает более 30 с";
    const std::string back = "Связь с контроллером восстановлена|";
    // The expected notices are compared in order as well as in content.
    const struct {
        const char* what;
        std::vector<NoticeEvent> events;
        std::vector<std::string> told;
    } cases[] = {
        {"quiet polls tell nothing", {State(0, kDry), State(500, kDry), Tick(1000)}, {}},
        {"alarm starts once, clears once",
         {State(0, kDry), State(500, {2, 1, 2, 1}), State(1000, {2, 1, 2, 1}, true), State(1500, kDry, true),
          State(2000, kDry)},
         {started13, cleared}},
        {"an alarm already on at the first read is told", {State(0, kDry, true)},
         {"Авария|Реле \"Авария\" включено"}},
        {"water at one more sensor during the alarm is told again",
         {State(0, {2, 1, 1, 1}), State(500, {2, 1, 2, 1}), State(1000, {1, 1, 2, 1}, true)},
         {"Авария: протечка|Датчик 1", started13}},
        {"a sensor fault is told with its reason when it starts, and again when it comes back",
         {State(0, {3, 1, 1, 1}), State(500, {3, 1, 1, 1}), State(1000, kDry), State(1500, {1, 3, 1, 1}),
          State(2000, {3, 3, 1, 1})},
         {"Неисправность датчика 1: Замыкание|Датчик 1 не обнаружит протечку, пока неисправность не устранена",
          "Неисправность датчика 2: Замыкание|Датчик 2 не обнаружит протечку, пока неисправность не устранена",
          "Неисправность датчика 1: Замыкание|Датчик 1 не обнаружит протечку, пока неисправность не устранена"}},
        {"a relay alarm names no sensor when it clears; its length counts from the first read",
         {State(0, kDry, true), State(65000, kDry, true), State(65500, kDry)},
         {"Авария|Реле \"Авария\" включено", "Авария снята|Длительность аварии: 01:05"}},
        {"silent for 30 s: lost; the next read: back",
         {State(0, kDry), Lost(500), Tick(29000), Tick(30499), Tick(30500), Tick(31000), State(40000, kDry)},
         {lost, back}},
        {"a short silence tells nothing, nor does its end",
         {State(0, kDry), Lost(500), Tick(20000), State(25000, kDry), Tick(60000)}, {}},
        {"repeated loss reports keep the first time",
         {State(0, kDry), Lost(1000), Lost(20000), Tick(31000)}, {lost}},
        {"never connected: no loss to tell", {Lost(0), Tick(60000), State(70000, kDry)}, {}},
        {"an alarm over during the silence is told cleared at the return",
         {State(0, {2, 1, 2, 1}, true), Lost(500), Tick(40000), State(41000, kDry)},
         {started13, lost, back, "Авария снята|Датчик 1, 3. Длительность аварии: 00:41"}},
        {"an alarm still on at the return is not told twice",
         {State(0, {2, 1, 2, 1}, true), Lost(500), State(5000, {2, 1, 2, 1}, true)}, {started13}},
    };
    for (const auto& c : cases) {
        // The second run starts 4096 ticks below 2^32, so every event 4096 or more ticks after the
        // first lands past the wrap.
        EXPECT_EQ(Told(c.events), c.told) << c.what;
        // The tick counter wraps; differences across the wrap still count.
        EXPECT_EQ(Told(c.events, 0xFFFFF000u), c.told) << c.what << ", across the wrap";
    }
}

// The alarm's notification is replaced in place as it grows and withdrawn
// when it is over; so is the loss's when the controller is back.
TEST(AlarmNotices, OnlyAStartedAlarmIsUrgentAndEachKindKeepsOneNotification) {
    // One watch is carried through an alarm, its growth, its end, a loss and the return, checking
    // kinds, urgency and tags at each step.
    NoticeWatch watch;
    NoticeStep step = NextNotices(watch, State(0, {2, 1, 1, 1}, true));
    ASSERT_EQ(step.notices.size(), 1u);
    EXPECT_EQ(step.notices[0].kind, Notice::Kind::kAlarmStarted);
    EXPECT_TRUE(step.notices[0].urgent);
    EXPECT_EQ(step.notices[0].tag, kAlarmTag);
    // The second flooded sensor brings a new notice under the same tag, so the desktop shows it in
    // place of the first; nothing is withdrawn yet.
    step = NextNotices(step.watch, State(500, {2, 2, 1, 1}, true));
    ASSERT_EQ(step.notices.size(), 1u);
    EXPECT_EQ(step.notices[0].tag, kAlarmTag) << "the same notification, replaced";
    EXPECT_TRUE(step.notices[0].closes.empty());
    // The dry read gives a cleared notice that withdraws the alarm's tag and is not urgent.
    step = NextNotices(step.watch, State(1000, kDry));
    ASSERT_EQ(step.notices.size(), 1u);
    EXPECT_EQ(step.notices[0].kind, Notice::Kind::kAlarmCleared);
    EXPECT_FALSE(step.notices[0].urgent);
    EXPECT_EQ(step.notices[0].closes, kAlarmTag);
    EXPECT_NE(step.notices[0].tag, kAlarmTag) << "a notification of its own, not the alarm's turned green";

    // Here the loss starts at 1500 and the tick comes at 40000, 38500 ticks later and past the 30
    // s delay, so the tick alone tells the loss.
    step = NextNotices(step.watch, Lost(1500));
    step = NextNotices(step.watch, Tick(40000));
    ASSERT_EQ(step.notices.size(), 1u);
    EXPECT_EQ(step.notices[0].tag, kLostTag);
    // The first read after the loss tells the return and withdraws the loss's notification by its
    // tag.
    step = NextNotices(step.watch, State(41000, kDry));
    ASSERT_EQ(step.notices.size(), 1u);
    EXPECT_EQ(step.notices[0].kind, Notice::Kind::kBack);
    EXPECT_EQ(step.notices[0].closes, kLostTag);
}

// With 1000 as the delay the loss starts at 100: Tick(1099) is 999 ticks later and tells nothing,
// Tick(1100) reaches 1000 and tells it, the body giving the delay in whole seconds.
TEST(AlarmNotices, TheLossDelayIsAParameter) {
    // One read comes before the loss, since a loss with no read before it tells nothing.
    NoticeWatch watch = NextNotices({}, State(0, kDry)).watch;
    watch = NextNotices(watch, Lost(100)).watch;
    EXPECT_TRUE(NextNotices(watch, Tick(1099), 1000).notices.empty());
    const NoticeStep step = NextNotices(watch, Tick(1100), 1000);
    ASSERT_EQ(step.notices.size(), 1u);
    EXPECT_EQ(step.notices[0].body, "Контроллер не отвечает более 1 с");
}

}  // namespace
