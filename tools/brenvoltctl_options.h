// brenvoltctl's command line: the connection options that override the
// monitor's saved settings for one run, the command and its arguments.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/setting_change.h"
#include "transport/link_options.h"

namespace tools {

enum class CtlCommand {
    kNone,
    kState,
    kWatch,
    kSettings,
    kSet,
    kOpen,
    kClose,
    kStopAlarm,
    kCleanStart,
    kCleanStop,
    kBeep,
    kRestart,
    kBootInfo,
    kAppSum,
    kStartApp,
    kFlash,
    kJournal,
    kScan,
};

// The settings `set` can change, one per settings field of the monitor.
using device::SettingChange;
using device::SettingKey;

// The key's name on the command line ("motor-time").
const char* SettingKeyName(SettingKey key);

// The link and the scan range (--com, --tcp, --timeout, --from, --to) come
// from LinkOptions, read as brenvolt-bridge --scan-line reads them.
struct CtlOptions : LinkOptions {
    std::optional<std::uint8_t> slave;
    std::string logFile;
    bool json = false;
    bool help = false;

    CtlCommand command = CtlCommand::kNone;
    std::string commandName;
    std::uint32_t count = 0;                 // watch --count; 0: until interrupted
    std::vector<SettingChange> changes;      // set
    std::optional<std::uint8_t> restartAdr;  // restart [ADDRESS]
    std::string file;                        // flash FILE
    bool yes = false;                        // flash --yes
    // flash on several controllers of the line: --addresses 1,5,9 (in that
    // order, no repeats) or --all (the controllers a scan finds); --force
    // writes also where the version is already the package's or newer.
    std::vector<std::uint8_t> addresses;
    bool all = false;
    bool force = false;
    bool LineFlash() const { return command == CtlCommand::kFlash && (all || !addresses.empty()); }
    // The event journal: `journal` reads it, `--journal` records into it
    // (watch, set and the control commands); both in the monitor's data
    // folder unless --data-dir names another.
    bool journal = false;
    std::string dataDir;
    std::string since;  // journal --since YYYY-MM-DD
    std::string kind;   // journal --kind KIND
    bool csv = false;   // journal --csv
};

// Parses the arguments after the program name. Options may stand before or
// after the command, as "--name value" or "--name=value". False, with the
// complaint in `error`, for anything that does not fit; `--help` always
// parses (options.help) whatever else is wrong.
bool ParseCtlOptions(const std::vector<std::string>& args, CtlOptions& options, std::string& error);

// The --help text.
const char* CtlUsage();

}  // namespace tools
