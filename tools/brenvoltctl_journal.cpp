/*
 * Reads and prints the event journal, and opens a recorder for monitor commands. RunJournalCommand
 * resolves the folder, opens the existing store, reads the events filtered by --since and --kind,
 * and prints them as CSV, JSON lines or text. OpenCtlRecorder and FinishRecording are used as a
 * pair around a monitor command. The first starts a recorder only with --journal. The second waits
 * for it to flush and turns a failure into the exit status.
 */
#include "tools/brenvoltctl_journal.h"

#include <algorithm>
#include <ostream>

#include "journal/journal_csv.h"
#include "journal/journal_store.h"
#include "platform/data_folders.h"
#include "platform/path.h"
#include "settings/data_dir.h"
#include "settings/program_settings.h"
#include "tools/brenvoltctl_format.h"

namespace tools {

namespace {

// A serial or address of 0 becomes null. "mark" and "detail" appear only when they apply.
device::JsonObject EventJson(const journal::JournalEvent& e, std::int64_t now) {
    device::JsonObject json;
    json.Text("time", journal::IsoLocalTime(e.time.local));
    if (journal::StampedInFuture(e, now)) json.Text("mark", kJournalFutureMark);
    if (e.serial) json.Number("serial", e.serial); else json.Null("serial");
    if (e.address) json.Number("address", e.address); else json.Null("address");
    json.Text("kind", e.kind).Text("text", e.text);
    if (!e.detail.empty()) json.Text("detail", e.detail);
    return json;
}

}  // namespace

std::string JournalFolder(const CtlOptions& options) {
    // --data-dir is used as given. Otherwise the path is the home joined with the data folder, or
    // empty with no home, which RunJournalCommand reports as a failure.
    if (!options.dataDir.empty()) return options.dataDir;
    const settings::ProgramFiles& files = settings::FilesOf(settings::Program::Brenvolt);
    const std::string home = platform::UserDataHome();
    return home.empty() ? std::string() : platform::JoinPath(home, files.dataFolder);
}

int RunJournalCommand(CtlContext& ctx) {
    const std::string folder = JournalFolder(ctx.options);
    if (folder.empty()) return ctx.Fail("no data folder: HOME is not set; give --data-dir DIR");
    journal::JournalStore store(platform::JoinPath(folder, journal::kJournalFileName));
    // Open and read failures carry the store's own lastError as the message.
    if (!store.OpenExisting()) return ctx.Fail(store.lastError);
    std::vector<journal::JournalEvent> events;
    if (!store.Read({ctx.options.since, ctx.options.kind, 0, ""}, events)) return ctx.Fail(store.lastError);
    // Read's order is reversed so that the output runs oldest first.
    std::reverse(events.begin(), events.end());
    // One "now" for the whole listing, so every event is judged against the same clock.
    const std::int64_t now = journal::UnixNow();
    // The CSV is written in one piece with each text escaped. The loop below then stops at its
    // first pass.
    if (ctx.options.csv) ctx.console.out << journal::JournalCsv(events, [](const std::string& text) { return TerminalSafe(text); });
    for (const journal::JournalEvent& e : events) {
        // Nothing more to do once the reader has gone (`| head`).
        if (ctx.options.csv || !ctx.console.out) break;
        if (ctx.options.json)
            ctx.console.out << EventJson(e, now).Str() << '\n';
        else
            ctx.console.out << JournalLine(e, now);
    }
    // The caller checks that it all arrived.
    return kExitOk;
}

// Unlike JournalFolder, the default folder comes from GetDataDir. The notice callback holds the
// console's error stream by reference, so the console must outlive the recorder.
std::unique_ptr<journal::JournalRecorder> OpenCtlRecorder(CtlContext& ctx) {
    if (!ctx.options.journal) return nullptr;
    std::string folder = ctx.options.dataDir;
    if (folder.empty()) {
        const settings::ProgramFiles& files = settings::FilesOf(settings::Program::Brenvolt);
        folder = settings::GetDataDir(files.dataFolder, files.folderKind);
    }
    std::ostream& err = ctx.console.err;
    auto recorder = std::make_unique<journal::JournalRecorder>(
        folder, [&err](const std::string& text) { err << "journal: " << text << std::endl; });
    recorder->Start();
    return recorder;
}

// Without a recorder the status passes unchanged. A failed flush is always printed through Fail,
// but it replaces the status only when the command succeeded. Example: status kExitInterrupted
// with a failed flush prints the reason and still returns kExitInterrupted.
int FinishRecording(CtlContext& ctx, journal::JournalRecorder* recorder, int status) {
    if (!recorder) return status;
    std::string reason;
    if (recorder->Flush(kJournalFlushMs, reason)) return status;
    const int failed = ctx.Fail("the journal did not record: " + reason);
    return status == kExitOk ? failed : status;
}

}  // namespace tools
