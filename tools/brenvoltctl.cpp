/*
 * Runs the command-line tool: it parses the arguments, answers help or a usage error, prints the
 * journal without any link, and otherwise builds a link before handing off to the scan, updater or
 * monitor command. SavedLink reads the monitor's settings file through the shared
 * settings::DataDir and settings::IniFile globals, and sets the store only for those reads.
 * ApplyOptions then lays the command line over that link and rejects it when neither a COM port
 * nor a TCP address, or no usable slave, is left. Every return passes through the context's
 * OutputChecked, UsageError or Fail.
 */
#include "tools/brenvoltctl.h"

#include <filesystem>
#include <memory>
#include <ostream>

#include "transport/traffic_log.h"
#include "platform/data_folders.h"
#include "settings/data_dir.h"
#include "settings/ini_store.h"
#include "settings/program_settings.h"
#include "tools/brenvoltctl_journal.h"
#include "tools/brenvoltctl_monitor.h"
#include "tools/brenvoltctl_scan.h"
#include "tools/brenvoltctl_updater.h"

namespace tools {

namespace {

// True for the commands the updater runs. RunBrenvoltCtl routes on it and ApplyOptions uses it to
// decide whether the slave address matters, so a new boot-loader command belongs in this list.
bool IsBootLoaderCommand(CtlCommand command) {
    switch (command) {
        case CtlCommand::kRestart:
        case CtlCommand::kBootInfo:
        case CtlCommand::kAppSum:
        case CtlCommand::kStartApp:
        case CtlCommand::kFlash: return true;
        default: return false;
    }
}

// Strips spaces and tabs at both ends, and gives "" for an empty or all-blank text. Example: "
// host:502\t" has first 1 and last 8, so substr(1, 8) gives "host:502".
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

CtlLink SavedLink() {
    CtlLink link;
    const settings::ProgramFiles& files = settings::FilesOf(settings::Program::Brenvolt);
    // Only look: reading the settings must not create the monitor's folder.
    const std::string home = platform::UserDataHome();
    // With a known home and no data folder, the defaults are returned before GetDataDir is
    // reached. An empty home skips this check.
    if (!home.empty() && !platform::FolderExists(home + "/" + files.dataFolder)) return link;
    // The global DataDir is set here and keeps this value after the function returns.
    settings::DataDir = settings::GetDataDir(files.dataFolder, files.folderKind);
    const std::string file = settings::DataDir + files.iniFileName;
    std::error_code error;
    // A missing file, a folder by that name, or a failed check (error set, no exception) all leave
    // the defaults.
    if (!std::filesystem::is_regular_file(file, error)) return link;
    // Read through the monitor's own store, which writes only what was
    // changed: nothing here.
    settings::IniFile = std::make_unique<settings::IniDocument>(file);
    link.params.Load();
    link.slave = settings::ReadSlave();
    link.localInterface = settings::ReadLocalNetInterface();
    settings::IniFile.reset();
    return link;
}

// The options are applied first and the checks come last, so the checks see the final port type,
// address and slave.
bool ApplyOptions(const CtlOptions& options, CtlLink& link, std::string& error) {
    transport::LinkSettings& p = link.params;
    transport::ApplyLinkOptions(options, p);
    if (options.slave) link.slave = *options.slave;
    // The traffic log only on request: scripts must not grow the monitor's log.
    p.debug = !options.logFile.empty();
    // Cleared every time, so a log location from an earlier call never survives a run without a
    // log file.
    link.logDir.clear();
    link.logName.clear();
    if (p.debug) {
        const std::filesystem::path log(options.logFile);
        link.logName = log.filename().string();
        // Example: "logs/run.txt" gives logName "run.txt" and logDir "logs/". A bare "run.txt"
        // leaves logDir empty.
        if (log.has_parent_path()) link.logDir = log.parent_path().string() + "/";
    }
    // A TCP link counts only with a non-blank address. A COM link is accepted as it stands.
    const bool tcpWithAddress = p.type == transport::LinkSettings::kTcp && !Trimmed(p.tcpAddress).empty();
    if (p.type != transport::LinkSettings::kCom && !tcpWithAddress) {
        error = "no connection: the monitor's settings name none; give --com N or --tcp HOST[:PORT]";
        return false;
    }
    // Nobody answers the broadcast address: reads and commands, and a restart
    // that falls back to the slave address, need a real one.
    const bool usesSlave = (!IsBootLoaderCommand(options.command) && options.command != CtlCommand::kScan) ||
                           (options.command == CtlCommand::kRestart && !options.restartAdr);
    if (link.slave == 0 && usesSlave) {
        error = "the monitor's saved Slave is 0, the broadcast address; give --slave N";
        return false;
    }
    return true;
}

int RunBrenvoltCtl(const std::vector<std::string>& args, CtlConsole& console) {
    CtlOptions options;
    std::string error;
    const bool parsed = ParseCtlOptions(args, options, error);
    CtlContext ctx{options, CtlLink(), console};
    // Help is checked before the parse result, so --help is answered even alongside a bad option.
    if (options.help) {
        console.out << CtlUsage();
        return ctx.OutputChecked(kExitOk);
    }
    if (!parsed) return ctx.UsageError(error);
    // The journal is read without a link.
    if (options.command == CtlCommand::kJournal) return ctx.OutputChecked(RunJournalCommand(ctx));

    // The settings file is read only after the journal command has returned, so the journal never
    // touches it.
    ctx.link = SavedLink();
    if (!ApplyOptions(options, ctx.link, error)) return ctx.UsageError(error);
    if (!options.logFile.empty()) {
        // The probe opens the log once, so an unwritable path fails before any exchange. The probe
        // goes out of scope at the end of this block.
        transport::TrafficLog probe(options.logFile);
        if (!probe.Open()) return ctx.Fail("cannot write the traffic log " + options.logFile);
    }
    if (options.command == CtlCommand::kScan) return ctx.OutputChecked(RunScanCommand(ctx));
    return ctx.OutputChecked(IsBootLoaderCommand(options.command) ? RunUpdaterCommand(ctx)
                                                                   : RunMonitorCommand(ctx));
}

}  // namespace tools
