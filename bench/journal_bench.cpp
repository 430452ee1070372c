// The cost of the event journal (Google Benchmark): one event added and
// committed (synced to the disk, as the journal's writer thread waits for
// it), a recorder call as the window makes it while another connection holds
// the journal (what the alarm path pays: it must not wait on the lock), and
// the newest 500 events read from a full journal of 100,000, as the journal
// page does. The journal lives in a temporary folder on the machine's disk
// ($TMPDIR, else /tmp). Usage: journal_bench [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal_recorder.h"
#include "journal/journal_store.h"

namespace {

std::string TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brenvolt-bench-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

journal::JournalEvent Event(std::int64_t i) {
    journal::JournalEvent e;
    e.time = journal::TimeAt(1796000000 + i);
    e.serial = 21050042;
    e.address = 1;
    e.kind = "valve";
    e.text = "Клапан 1: Закрыт за 6,000 с";
    e.detail = "закрывание 6000 мс";
    return e;
}

void BM_AddOneEvent(benchmark::State& state) {
    const std::string folder = TempFolder();
    journal::JournalStore store(folder + "/journal.sqlite");
    if (!store.Open()) state.SkipWithError(store.lastError.c_str());
    std::int64_t i = 0;
    for (auto _ : state) {
        journal::JournalEvent e = Event(i++);
        if (!store.Add(e)) state.SkipWithError(store.lastError.c_str());
    }
    store.Close();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AddOneEvent)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RecordWhileTheJournalIsHeld(benchmark::State& state) {
    const std::string folder = TempFolder();
    const std::string path = folder + "/journal.sqlite";
    {
        journal::JournalStore created(path);
        created.Open();
    }
    sqlite3* holder = nullptr;
    sqlite3_open(path.c_str(), &holder);
    if (sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        state.SkipWithError("the journal could not be held");
    {
        journal::JournalRecorder recorder(folder);
        recorder.Start();
        std::int64_t i = 0;
        for (auto _ : state) recorder.Record("command", "Проверка звука", std::to_string(i++));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        std::string reason;
        if (!recorder.Flush(60000, reason)) state.SkipWithError(reason.c_str());
    }
    std::filesystem::remove_all(folder);
}
// Enough calls to overflow memory into the side file, not enough to fill it.
BENCHMARK(BM_RecordWhileTheJournalIsHeld)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_ReadNewest500OfAFullJournal(benchmark::State& state) {
    const std::string folder = TempFolder();
    const std::string path = folder + "/journal.sqlite";
    {
        journal::JournalStore created(path);
        created.Open();
    }
    // Filled in one transaction: one commit an event would take minutes.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                 "INSERT INTO events(unix, time, serial, address, kind, text, detail) "
                 "SELECT 1796000000 + i, '2026-12-13 08:00:00', 21050042, 1, 'valve', "
                 "'Клапан 1: Закрыт за 6,000 с', 'закрывание 6000 мс' FROM n",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    journal::JournalStore store(path);
    if (!store.Open()) state.SkipWithError(store.lastError.c_str());
    std::vector<journal::JournalEvent> events;
    for (auto _ : state) {
        if (!store.Read({"", "", 500, ""}, events)) state.SkipWithError(store.lastError.c_str());
        benchmark::DoNotOptimize(events.data());
    }
    store.Close();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadNewest500OfAFullJournal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
