// brenvoltctl and the event journal, as processes against brenvolt-sim driven
// through its standard input: a leak raised while `watch --journal` runs, the
// alarm stopped, and `journal` printing what was recorded, in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "support/json_value.h"
#include "support/line_client.h"
#include "support/temp_dir.h"

namespace {

using simtest::Child;
using testsupport::JsonReader;
using testsupport::JsonValue;

// Both programs are run from the build tree, as separate processes.
const std::string kCtl = BRENVOLT_BINARY_DIR "/tools/brenvoltctl";
const std::string kSim = BRENVOLT_BINARY_DIR "/sim/brenvolt-sim";

JsonValue Json(const std::string& line) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonReader::Parse(line, v, error)) << error << " in: " << line;
    return v;
}

// status stays −1 unless the child's wait returns one.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets its own temporary home and its own simulator. The simulator listens on a TCP port
// the system picks and takes control commands on its standard input.
class CtlJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The monitor's data folder of this test only.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
        ASSERT_TRUE(sim.Spawn(kSim, {"--tcp", "0", "--stdin-control"}));
        // The simulator's first line announces its endpoint. It is kept so each run can be given
        // --tcp.
        const std::string line = sim.ReadLine(5000);
        const std::string prefix = "listening tcp ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        endpoint = line.substr(prefix.size());
    }

    // Prepends --tcp unless withLink is false. Reading the journal needs no controller, and the
    // bash and setpriv runs place their own arguments. Standard output is read to its end first,
    // then standard error briefly, then the exit status is collected.
    Result Run(std::vector<std::string> args, bool withLink = true, const std::string& program = kCtl) {
        if (withLink) args.insert(args.begin(), {"--tcp", endpoint});
        Result r;
        Child child;
        EXPECT_TRUE(child.Spawn(program, args));
        r.out = child.ReadAllOut(30000);
        r.err = child.ReadAllErr(2000);
        r.status = child.Wait(30000);
        return r;
    }

    void Control(const std::string& command) {
        ASSERT_TRUE(sim.WriteIn(command + "\n"));
        // The simulator answers each stdin command with one "ok" line. Anything else means the
        // command was not taken.
        ASSERT_EQ(sim.ReadLine(5000), "ok") << command;
    }

    // Reads watch's lines until one satisfies `done`; false after `limitMs`.
    static bool WatchUntil(Child& watch, const std::function<bool(const JsonValue&)>& done, std::uint32_t limitMs) {
        const std::uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < limitMs) {
            // An empty line means the one-second read gave nothing, so the loop tries again until
            // the limit. Lines whose event is not "state" never end the wait.
            const std::string line = watch.ReadLine(1000);
            if (line.empty()) continue;
            const JsonValue state = Json(line);
            if (state["event"].text == "state" && done(state)) return true;
        }
        return false;
    }

    testsupport::TempDir home;
    Child sim;
    std::string endpoint;
};

TEST_F(CtlJournalTest, ALeakWatchedIsJournaledInOrder) {
    // Short valve travel and alarm delay; written with --journal, so recorded.
    const Result set = Run({"--journal", "set", "motor-time=2", "sensor-time=100"});
    ASSERT_EQ(set.status, 0) << set.err;

    Child watch;
    // --json makes each line a JSON object that WatchUntil can read.
    ASSERT_TRUE(watch.Spawn(kCtl, {"--tcp", endpoint, "--journal", "--json", "watch"}));
    // The first state line is awaited before the leak is raised, so watch is already recording
    // when the sensor trips.
    ASSERT_FALSE(watch.ReadLine(10000).empty()) << watch.ReadAllErr(500);
    Control("trip 2");
    ASSERT_TRUE(WatchUntil(
        watch,
        [](const JsonValue& s) {
            return s["valves"][0]["text"].text == "Закрыт" && s["valves"][1]["text"].text == "Закрыт";
        },
        15000))
        << "the valves never closed";
    Control("clear 2");
    // Sensor 2 is index 1. Its code must return to 1 before watch is stopped, so that leak-end is
    // recorded.
    ASSERT_TRUE(WatchUntil(watch, [](const JsonValue& s) { return s["sensors"][1]["code"].Int() == 1; }, 5000));
    // An interrupted watch must exit with status 0.
    ASSERT_TRUE(watch.Signal(SIGINT));
    ASSERT_EQ(watch.Wait(5000), 0);

    // The alarm stopped from another run; the next run sees the relay off.
    ASSERT_EQ(Run({"--journal", "stop-alarm"}).status, 0);
    // One state read is enough for this run to record that the relay went off.
    const Result once = Run({"--journal", "watch", "--count", "1"});
    ASSERT_EQ(once.status, 0) << once.err;

    const Result journal = Run({"journal", "--json"}, false);
    ASSERT_EQ(journal.status, 0) << journal.err;
    std::vector<std::string> kinds;
    std::vector<JsonValue> events;
    std::size_t from = 0;
    // The output is split on newlines, one JSON event per line. Text after the last newline is not
    // read.
    for (std::size_t end; (end = journal.out.find('\n', from)) != std::string::npos; from = end + 1) {
        events.push_back(Json(journal.out.substr(from, end - from)));
        const JsonValue& e = events.back();
        // Each run that opens the link records its own "connected" event, so those are kept out of
        // the expected order.
        if (e["kind"].text != "connected") kinds.push_back(e["kind"].text);
        EXPECT_EQ(e["serial"].Int(), 21050042) << e["text"].text;
        EXPECT_EQ(e["address"].Int(), 1);
        // In JSON the time is a fixed-width stamp with 'T' at index 10, unlike the space in the
        // text form.
        EXPECT_EQ(e["time"].text.size(), std::string("2026-12-13T08:00:00").size());
        EXPECT_EQ(e["time"].text[10], 'T');
    }
    // Two settings events (one per changed setting), the leak, the relay, one event per closed
    // valve, the leak's end, the stop command, and the relay going off, in the order they
    // happened.
    EXPECT_EQ(kinds, (std::vector<std::string>{"settings", "settings", "leak-begin", "relay-on", "valve", "valve",
                                               "leak-end", "command", "relay-off"}))
        << journal.out;
    // Four runs used the link (set, watch, stop-alarm, watch --count 1), so there are four
    // "connected" events. The journal runs themselves add none.
    ASSERT_EQ(events.size(), kinds.size() + 4) << "one connection a run";
    std::vector<std::string> texts;
    for (const JsonValue& e : events)
        if (e["kind"].text != "connected") texts.push_back(e["text"].text);
    EXPECT_EQ(texts[2], "Протечка: датчик 2");
    EXPECT_EQ(texts[3], "Реле \"Авария\" включено");
    EXPECT_EQ(texts[4].rfind("Клапан 1: Закрыт за ", 0), 0u) << texts[4];
    EXPECT_EQ(texts[7], "Команда \"Остановить аварию\": выполнено");

    // The filters, and the text form.
    const Result valves = Run({"journal", "--kind", "valve"}, false);
    ASSERT_EQ(valves.status, 0);
    EXPECT_NE(valves.out.find("Клапан 2: Закрыт"), std::string::npos) << valves.out;
    EXPECT_EQ(std::count(valves.out.begin(), valves.out.end(), '\n'), 2);
    // A --since later than every event is no error: status 0 and empty output.
    const Result future = Run({"journal", "--since", "2100-01-01"}, false);
    EXPECT_EQ(future.status, 0);
    EXPECT_EQ(future.out, "");
}

TEST_F(CtlJournalTest, AJournalElsewhereOrNoneAtAll) {
    // --data-dir: the journal there; without one, an error and nothing printed.
    const Result there = Run({"--journal", "--data-dir", home.path(), "beep"});
    ASSERT_EQ(there.status, 0) << there.err;
    const Result read = Run({"journal", "--json", "--data-dir", home.path()}, false);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("\"kind\":\"command\""), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("Проверка звука"), std::string::npos) << read.out;

    const Result csv = Run({"journal", "--csv", "--data-dir", home.path()}, false);
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The CSV starts with a UTF-8 BOM and a Russian header, uses ';' between fields and CRLF line
    // ends. Quotes inside a quoted field are doubled. The event column shows a category and the
    // last column the raw kind.
    EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBFВремя;Серийный номер;Адрес;Событие;Описание;Подробности;Код события\r\n", 0),
              0u)
        << csv.out;
    EXPECT_NE(csv.out.find(";21050042;1;Команды;\"Команда \"\"Проверка звука\"\": выполнено\";запись 1000 в регистр 9 "
                           "(проверка звука);command\r\n"),
              std::string::npos)
        << csv.out;

    // Nothing has been recorded in the default location in this test, so reading it fails with
    // status 1 and names the missing file.
    const Result none = Run({"journal"}, false);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("journal.sqlite"), std::string::npos) << none.err;

    // Each of these is refused with status 2 and nothing on standard output: an impossible date,
    // an unknown kind, two options that do not go together, and --journal or --since where they
    // are not accepted.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"journal", "--since", "2026-02-30"}, {"journal", "--kind", "flood"}, {"--journal", "state"},
             {"--since", "2026-01-01", "watch"}, {"journal", "--csv", "--json"}}) {
        const Result r = Run(bad, false);
        EXPECT_EQ(r.status, 2) << bad[1];
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CtlJournalTest, ACommandThatCannotRecordSaysWhyAfterDoingItsJob) {
    // No journal to be had: the setting is written all the same, then 1.
    const Result nowhere = Run({"--journal", "--data-dir", home.file("none"), "set", "alarm-time=7"});
    EXPECT_EQ(nowhere.status, 1) << nowhere.err;
    EXPECT_NE(nowhere.err.find("the journal did not record: журнал событий не открыт"), std::string::npos)
        << nowhere.err;
    EXPECT_NE(nowhere.out.find("changed: alarm-time"), std::string::npos) << nowhere.out;

    // Held by another program: 1 with the reason; its events wait in the
    // side file and come first in the next run that can write.
    ASSERT_EQ(Run({"--journal", "beep"}).status, 0);
    const std::string path = home.file("data/Brenvolt/journal.sqlite");
    Child holder;
    ASSERT_TRUE(holder.Spawn("/usr/bin/sqlite3", {path}));
    // The sqlite3 shell's exclusive transaction locks the journal file until COMMIT. .timeout only
    // makes the shell wait for a lock itself.
    ASSERT_TRUE(holder.WriteIn(".timeout 10000\nBEGIN EXCLUSIVE;\n"));
    const Result held = Run({"--journal", "set", "alarm-time=8"});
    // A watch prints its first state at once, held journal or not.
    {
        Child watch;
        // With the journal still locked, watch --count 1 must print its first state within three
        // seconds, then exits 1 because it could not record.
        ASSERT_TRUE(watch.Spawn(kCtl, {"--tcp", endpoint, "--journal", "--json", "watch", "--count", "1"}));
        EXPECT_FALSE(watch.ReadLine(3000).empty()) << "the first state waited on the journal";
        EXPECT_EQ(watch.Wait(30000), 1);
    }
    // The lock is released only after both held runs have finished. The held run's status and
    // messages are checked afterwards.
    holder.WriteIn("COMMIT;\n.quit\n");
    holder.CloseIn();
    holder.Wait(10000);
    EXPECT_EQ(held.status, 1) << held.err;
    EXPECT_NE(held.err.find("занят другой программой"), std::string::npos) << held.err;
    EXPECT_NE(held.out.find("changed: alarm-time"), std::string::npos) << held.out;
    // This run can write. The held setting's event, kept in the side file, is stored first, so it
    // must come before this run's beep in the journal.
    ASSERT_EQ(Run({"--journal", "beep"}).status, 0);
    const Result journal = Run({"journal"}, false);
    const std::size_t setting = journal.out.find("→ 8, выполнено");
    const std::size_t lastBeep = journal.out.rfind("Проверка звука");
    EXPECT_NE(setting, std::string::npos) << journal.out;
    EXPECT_LT(setting, lastBeep) << journal.out;
}

// A journal in `home` that a run of brenvoltctl made, with `sql` run on it.
void JournalWith(const testsupport::TempDir& home, const Result& made, const char* sql) {
    ASSERT_EQ(made.status, 0) << made.err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(home.file("journal.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(CtlJournalTest, TheCsvKeepsFormulasAndControlCharactersAsText) {
    // In SQL, '' is a quote inside a literal, and char(27) puts an ESC byte into the detail.
    JournalWith(home, Run({"--journal", "--data-dir", home.path(), "beep"}),
                "INSERT INTO events(unix, time, kind, text, detail) VALUES(1796000000, "
                "'2026-11-29 10:13:20', 'command', '=cmd|'' /c calc''!A0', '+1' || char(27) || '[2J')");
    const Result csv = Run({"journal", "--csv", "--data-dir", home.path()}, false);
    ASSERT_EQ(csv.status, 0) << csv.err;
    // Cells beginning with '=' or '+' get a leading apostrophe so a spreadsheet reads them as
    // text. ESC appears as \x1B.
    EXPECT_NE(csv.out.find(";Команды;'=cmd|' /c calc'!A0;'+1\\x1B[2J;command\r\n"), std::string::npos) << csv.out;
}

// `journal ... | head -5` is how people look at a long journal: the reader
// leaving early ends the run quietly with a broken pipe's status (141) in
// every output form, while a full disk still fails with the reason.
TEST_F(CtlJournalTest, AReaderThatStopsEarlyIsNoFailureButAFullDiskIs) {
    // Far more than a pipe holds.
    JournalWith(home, Run({"--journal", "--data-dir", home.path(), "beep"}),
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                "INSERT INTO events(unix, time, kind, text, detail) SELECT 1796000000 + i, "
                "'2026-11-29 10:13:20', 'leak-begin', 'Протечка: датчик 2', 'Срабатывание (затопление)' FROM n");
    for (const char* form : {"--json", "--csv", "--kind=leak-begin"}) {
        // pipefail makes the pipeline's status brenvoltctl's own rather than head's. Its standard
        // error goes to a file so it can be checked as empty.
        const std::string command = "set -o pipefail; '" + kCtl + "' journal " + form + " --data-dir '" +
                                    home.path() + "' 2>'" + home.file("err") + "' | head -5 >/dev/null";
        const Result piped = Run({"-c", command}, false, "/bin/bash");
        // 141 is 128 plus SIGPIPE's number 13: the run ended on the broken pipe and printed
        // nothing to standard error.
        EXPECT_EQ(piped.status, 141) << form << " " << piped.err;
        EXPECT_EQ(home.read("err"), "") << form;

        // Writing to /dev/full fails with no space left on the device. That is reported as status
        // 1 with the reason.
        const Result full = Run({"-c", "'" + kCtl + "' journal " + form + " --data-dir '" + home.path() +
                                           "' >/dev/full"},
                                false, "/bin/bash");
        EXPECT_EQ(full.status, 1) << form;
        EXPECT_NE(full.err.find("brenvoltctl: cannot write to standard output: "), std::string::npos)
            << form << " " << full.err;
    }
}

TEST_F(CtlJournalTest, AReaderOutsideTheGroupReadsTheSharedJournal) {
    // Only root can switch user with setpriv.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
    const std::string shared = home.file("Dunmeral");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    // 03775 adds the setgid and sticky bits to rwxrwxr-x. The temporary home is opened to 0755 so
    // the other user can reach the folder.
    ASSERT_EQ(chmod(shared.c_str(), 03775), 0);
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(Run({"--journal", "--data-dir", shared, "beep"}).status, 0);
    const Result read =
        Run({"--reuid=65534", "--regid=65534", "--clear-groups", kCtl, "journal", "--data-dir", shared}, false,
            "/usr/bin/setpriv");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("Проверка звука"), std::string::npos) << read.out << read.err;
}

TEST_F(CtlJournalTest, AJournalItMayNotReadIsNoAccessAndStaysWhereItIs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string folder = home.file("open");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(Run({"--journal", "--data-dir", folder, "beep"}).status, 0);
    // 0600 takes away the other user's access to the journal file, while the folder stays open to
    // everyone.
    ASSERT_EQ(chmod((folder + "/journal.sqlite").c_str(), 0600), 0);
    const std::vector<std::string> asOther = {"--reuid=65534", "--regid=65534", "--clear-groups", kCtl};
    std::vector<std::string> record = asOther;
    // The arguments after setpriv are built by hand because Run adds --tcp only at the front.
    for (const char* a : {"--tcp", endpoint.c_str(), "--journal", "--data-dir", folder.c_str(), "beep"})
        record.push_back(a);
    const Result recorded = Run(record, false, "/usr/bin/setpriv");
    EXPECT_EQ(recorded.status, 1) << recorded.err;
    EXPECT_NE(recorded.err.find("нет доступа"), std::string::npos) << recorded.err;
    std::vector<std::string> read = asOther;
    for (const char* a : {"journal", "--data-dir", folder.c_str()}) read.push_back(a);
    const Result reading = Run(read, false, "/usr/bin/setpriv");
    EXPECT_EQ(reading.status, 1);
    EXPECT_NE(reading.err.find("нет доступа"), std::string::npos) << reading.err;
    // No access must be reported as such, never as a damaged journal.
    EXPECT_EQ(reading.err.find("повреждён"), std::string::npos) << reading.err;
    std::vector<std::string> names;
    // The folder must still hold only journal.sqlite: nothing renamed aside and no side file left
    // behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"journal.sqlite"}) << "set aside, or a side file left";
}

}  // namespace
