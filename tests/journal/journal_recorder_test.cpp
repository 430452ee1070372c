// The recorder between the front ends and the store: what a poll sequence,
// writes and the updater's results leave in a real journal.
#include "journal/journal_recorder.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/decimal_separator.h"
#include "support/temp_dir.h"

namespace {

using namespace protocol;
using journal::JournalEvent;
using journal::JournalRecorder;

using State = std::array<std::uint16_t, kStateRegCount>;
using Setup = std::array<std::uint16_t, kSetupRegCount>;

// Seconds as the state page writes them: the user's decimal separator.
std::string Seconds(const char* whole, const char* fraction) {
    // The separator is asked of the platform, so the expected texts match whichever decimal
    // separator the user has set.
    return std::string(whole) + platform::DecimalSeparator() + fraction;
}

// A quiet state: all four sensors normal and both valves at their open end. Leak, relay and valve
// events are detected as changes from this.
State Rest() {
    State s{};
    for (int i = 0; i < 4; ++i) s[Sensor1State + i] = kSensorNormal;
    s[Inputs] = kValve1OpenEnd | kValve2OpenEnd;
    return s;
}

// The 32-bit serial is split into halves, so 70001 gives SerNumLo 4465 and SerNumHi 1. MotorTime
// 10000 appears later as the old value of 10,0 s.
Setup WithSerial(std::uint32_t serial) {
    Setup s{};
    s[ModbusAdr] = 5;
    s[MotorTime] = 10000;
    s[SerNumLo] = static_cast<std::uint16_t>(serial);
    s[SerNumHi] = static_cast<std::uint16_t>(serial >> 16);
    return s;
}

// The fixture's clock hands out `now` and then adds one, so each clock read gets its own second
// and a test can recover one it has just used as `now - 1`.
class RecorderTest : public ::testing::Test {
protected:
    // The lambdas use `notices` and `now`, which are declared before `recorder` and so exist when
    // it is built. `recorder` is declared last, so it is also destroyed first.
    RecorderTest()
        : recorder(dir.path(), [this](const std::string& t) { notices.push_back(t); },
                   [this] { return journal::TimeAt(now++); }) {}

    // Flushes the fixture's recorder, then reads through a second store. The list stays empty when
    // no journal file exists yet, and it is reversed so the oldest event comes first.
    std::vector<JournalEvent> Events() {
        std::string reason;
        EXPECT_TRUE(recorder.Flush(10000, reason)) << reason;
        journal::JournalStore reader(dir.file("journal.sqlite"));
        std::vector<JournalEvent> events;
        if (reader.OpenExisting()) {
            EXPECT_TRUE(reader.Read({}, events));
        }
        std::reverse(events.begin(), events.end());  // oldest first
        return events;
    }
    static std::vector<std::string> Kinds(const std::vector<JournalEvent>& events) {
        std::vector<std::string> kinds;
        for (const auto& e : events) kinds.push_back(e.kind);
        return kinds;
    }

    testsupport::TempDir dir;
    std::vector<std::string> notices;
    std::int64_t now = 1796000000;
    JournalRecorder recorder;
};

TEST_F(RecorderTest, HoldsTheFirstReadsUntilTheSerialNumberIsKnown) {
    recorder.Start();
    recorder.SetAddress(5);
    State leak = Rest();
    leak[Sensor3State] = kSensorFlood;
    leak[Inputs] |= kAlarmRelay;
    // The monitor: first state, then status 6, then the settings.
    recorder.StateRead(State(leak));
    // StateRead took the clock once and left `now` one higher, so this is the second it was
    // stamped with.
    const std::int64_t firstRead = now - 1;
    recorder.Connected();
    // Neither the read nor Connected stores anything while the serial number is unknown.
    EXPECT_TRUE(Events().empty());
    recorder.SetupRead(WithSerial(70001));
    State closed = leak;
    closed[Valve1State] = kValveClosed;
    closed[Close1Ms] = 2100;
    recorder.StateRead(closed);
    recorder.Lost();

    const auto events = Events();
    // The held read yields leak-begin and relay-on after connected; the later read with the closed
    // valve adds the valve event.
    EXPECT_EQ(Kinds(events), (std::vector<std::string>{"connected", "leak-begin", "relay-on", "valve", "lost"}));
    for (const auto& e : events) {
        EXPECT_EQ(e.serial, 70001u) << e.kind;
        EXPECT_EQ(e.address, 5) << e.kind;
    }
    // Stamped when read, not when stored.
    EXPECT_EQ(events[1].time.unix, firstRead);
    // Close1Ms 2100 is shown in seconds as 2, the separator, and 100.
    EXPECT_EQ(events[3].text, "Клапан 1: Закрыт за " + Seconds("2", "100") + " с");
    EXPECT_EQ(events[4].text, "Связь с контроллером потеряна");
    EXPECT_TRUE(notices.empty());
}

TEST_F(RecorderTest, AReconnectCarriesOnFromTheLastStateOfTheSameController) {
    recorder.Start();
    State leak = Rest();
    leak[Sensor1State] = kSensorFlood;
    recorder.StateRead(leak);
    recorder.SetupRead(WithSerial(42));
    recorder.Lost();
    // Back: the flood is still there (no second begin), then it ends.
    recorder.StateRead(leak);
    recorder.SetupRead(WithSerial(42));
    recorder.StateRead(Rest());
    // Only one leak-begin appears: after the reconnect the same serial continues from its last
    // state, so only the end of the flood is new.
    EXPECT_EQ(Kinds(Events()), (std::vector<std::string>{"connected", "leak-begin", "lost", "connected", "leak-end"}));

    // Another controller at the address starts afresh: its flood is new.
    recorder.Lost();
    recorder.StateRead(leak);
    recorder.SetupRead(WithSerial(43));
    const auto events = Events();
    EXPECT_EQ(events.back().kind, "leak-begin");
    EXPECT_EQ(events.back().serial, 43u);
}

TEST_F(RecorderTest, AProgramStartedAgainCarriesOnFromTheLastStateKept) {
    recorder.Start();
    State leak = Rest();
    leak[Sensor1State] = kSensorFlood;
    recorder.StateRead(leak);
    recorder.SetupRead(WithSerial(42));
    std::string reason;
    // This flush puts the state in the journal before the next instance opens it; the following
    // runs rely on it.
    ASSERT_TRUE(recorder.Flush(10000, reason)) << reason;
    {
        // The next run, while the flood goes on: no second begin.
        JournalRecorder next(dir.path());
        next.Start();
        next.StateRead(leak);
        next.SetupRead(WithSerial(42));
    }
    {
        // And the one after it, once the flood has ended unwatched.
        JournalRecorder next(dir.path());
        next.Start();
        next.StateRead(Rest());
        next.SetupRead(WithSerial(42));
        // Another controller has no state kept: its flood is reported.
        next.Lost();
        next.StateRead(leak);
        next.SetupRead(WithSerial(77));
    }
    const auto events = Events();
    // The first run gives connected and leak-begin. The second gives only connected, because the
    // flood continues. The third gives connected and leak-end, then lost, connected and leak-begin
    // for serial 77. Events flushes only the fixture's recorder, so the inner instances' events
    // are already stored when their blocks end.
    EXPECT_EQ(Kinds(events), (std::vector<std::string>{"connected", "leak-begin", "connected", "connected", "leak-end",
                                                       "lost", "connected", "leak-begin"}));
    EXPECT_EQ(events.back().serial, 77u);
}

// A journal read later shows when no program kept it: each run's start and
// end, and the time between runs as a gap of its own.
TEST_F(RecorderTest, TheProgramsRunsAndTheTimeBetweenThem) {
    recorder.Start();
    recorder.ProgramStarted();  // a new journal: nothing before it
    recorder.StateRead(Rest());
    recorder.SetupRead(WithSerial(42));
    recorder.ProgramClosed();
    std::string reason;
    ASSERT_TRUE(recorder.Flush(10000, reason)) << reason;
    // ProgramClosed made the last read of the fixture clock, so `now - 1` is the time of closing.
    const std::int64_t closed = now - 1;
    {
        // Started again an hour later.
        const std::int64_t started = closed + 3600;
        // This instance gets no notice callback and a fixed clock one hour after closing.
        JournalRecorder next(dir.path(), {}, [&] { return journal::TimeAt(started); });
        next.Start();
        next.ProgramStarted();
    }
    const auto events = Events();
    EXPECT_EQ(Kinds(events), (std::vector<std::string>{"program-start", "connected", "program-end", "gap",
                                                       "program-start"}));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].text, "Программа запущена");
    EXPECT_EQ(events[2].text, "Программа закрыта");
    // The gap runs from the last close to the new start and is stamped with the start time.
    EXPECT_EQ(events[3].text, "Нет данных с " + journal::TimeAt(closed).local + " по " +
                                  journal::TimeAt(closed + 3600).local);
    EXPECT_EQ(events[3].time.unix, closed + 3600);
    // The program's own events name no controller.
    for (const std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(events[i].serial, 0u) << events[i].kind;
}

TEST_F(RecorderTest, WithoutASettingsReadTheEventsAreStoredAnyway) {
    recorder.Start();
    State leak = Rest();
    leak[Sensor2State] = kSensorFlood;
    recorder.StateRead(leak);
    // Together with the first read this makes kMaxHeldReads reads. With no settings read by then,
    // the held events are stored with serial 0.
    for (std::size_t i = 1; i < JournalRecorder::kMaxHeldReads; ++i) recorder.StateRead(leak);
    const auto events = Events();
    EXPECT_EQ(Kinds(events), (std::vector<std::string>{"connected", "leak-begin"}));
    EXPECT_EQ(events[1].serial, 0u);
}

TEST_F(RecorderTest, CommandsAndSettingsWithTheirResults) {
    recorder.Start();
    recorder.SetAddress(5);
    recorder.StateRead(Rest());
    recorder.SetupRead(WithSerial(9));
    // Each write result becomes one event. The register decides whether it is a command or a
    // setting, and the value appears in the detail.
    recorder.WriteResult(true, ValveCmd, 1);
    recorder.WriteResult(false, AlarmCmd, 0);
    recorder.WriteResult(true, MotorTime, 12500);
    recorder.WriteResult(true, Config0, 1);
    recorder.WriteResult(true, MotorTime, 8000);  // against the value just written

    const auto events = Events();
    // Six events: connected plus one for each of the five writes, including the failed one.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[1].kind, "command");
    EXPECT_EQ(events[1].text, "Команда \"Закрыть клапаны\": выполнено");
    EXPECT_EQ(events[1].detail, "запись 1 в регистр 1 (управление клапанами)");
    EXPECT_EQ(events[2].text, "Команда \"Остановить аварию\": не выполнено");
    EXPECT_EQ(events[2].detail, "запись 0 в регистр 2 (остановка аварии)");
    EXPECT_EQ(events[3].kind, "settings");
    EXPECT_EQ(events[3].text, "Настройка \"Длительность управления клапаном, с\": " + Seconds("10", "0") + " → " + Seconds("12", "5") +
                                  ", выполнено");
    // The detail shows the raw register values, while the text shows them converted to seconds.
    EXPECT_EQ(events[3].detail, "регистр 4: 10000 → 12500");
    EXPECT_EQ(events[4].text, "Настройка \"Управление двумя клапанами\": Одновременно → По очереди, выполнено");
    EXPECT_EQ(events[5].text, "Настройка \"Длительность управления клапаном, с\": " + Seconds("12", "5") + " → " + Seconds("8", "0") +
                                  ", выполнено");
}

TEST_F(RecorderTest, UpdaterResults) {
    recorder.Start();
    recorder.UpdateBegun("/home/u/fw/brenvolt-1.3.fenk", "1.2", "1.3");
    recorder.UpdaterResult("Обновление ПО выполнено успешно ...\nПО записано и проверено.", true);
    // An empty installed version is shown as "?" in the texts.
    recorder.UpdateBegun("/home/u/fw/old.hex", "", "1.1");
    // The first line of a result becomes the text's heading. The remaining lines are joined with a
    // space and follow the path in the detail, as events[3] shows.
    recorder.UpdaterResult("Не удалось обновить ПО ...\nОшибка записи блока 17\nи ещё", false);
    // These two results are recorded as checksum and app-start by their text, with no UpdateBegun
    // before them.
    recorder.UpdaterResult("Програмное обеспечение в норме !", true);
    recorder.UpdaterResult("Приложение успешно запущено ...", true);

    const auto events = Events();
    EXPECT_EQ(Kinds(events), (std::vector<std::string>{"update", "update", "update", "update", "checksum", "app-start"}));
    EXPECT_EQ(events[0].text, "Обновление ПО начато: brenvolt-1.3.fenk, версия 1.2 → 1.3");
    EXPECT_EQ(events[0].detail, "/home/u/fw/brenvolt-1.3.fenk");
    EXPECT_EQ(events[1].text, "Обновление ПО выполнено успешно: brenvolt-1.3.fenk, версия 1.2 → 1.3");
    EXPECT_EQ(events[1].detail, "/home/u/fw/brenvolt-1.3.fenk; ПО записано и проверено.");
    EXPECT_EQ(events[3].text, "Не удалось обновить ПО: old.hex, версия ? → 1.1");
    EXPECT_EQ(events[3].detail, "/home/u/fw/old.hex; Ошибка записи блока 17 и ещё");
    EXPECT_EQ(events[4].text, "Програмное обеспечение в норме !");
    for (const auto& e : events) EXPECT_EQ(e.serial, 0u);
}

TEST_F(RecorderTest, ADamagedJournalIsNoticedAndRecordingGoesOn) {
    // 4096 bytes of 0x01 cannot be opened as a journal. The recorder sets the file aside under a
    // name containing journal.sqlite.bad-, sends one notice and records into a new journal.
    dir.write("journal.sqlite", std::string(4096, '\x01'));
    recorder.Start();
    recorder.Record("app-start", "Приложение успешно запущено ...");
    EXPECT_EQ(Events().size(), 1u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("journal.sqlite.bad-"), std::string::npos) << notices[0];
}

// A journal in a folder that does not exist cannot be opened. Every flush fails and gives its
// reason, but the notice is sent only once.
TEST(Recorder, WithoutAJournalEventsAreDroppedWithOneNotice) {
    testsupport::TempDir dir;
    std::vector<std::string> notices;
    JournalRecorder recorder(dir.file("missing/folder"), [&](const std::string& t) { notices.push_back(t); });
    recorder.Start();
    std::string reason;
    for (int i = 0; i < 3; ++i) {
        recorder.Record("command", "x");
        EXPECT_FALSE(recorder.Flush(10000, reason));
    }
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_NE(reason.find("журнал событий не открыт"), std::string::npos) << reason;
}

}  // namespace
