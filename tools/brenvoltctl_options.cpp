/*
 * Turns the argument list into CtlOptions and an error text. ParseCtlOptions scans the arguments
 * once. It sets the flag options and passes valued options through NeedsValue to TakeOption. It
 * takes the first free argument as the command, looked up in kCommands, and collects the later
 * ones. LinkChoiceFits then runs, followed by TakeArguments. TakeArguments checks which options
 * belong to which command and parses the command's own arguments: set's KEY=VALUE pairs through
 * ParseChange and kKeys, restart's address, and flash's file. Every check sets `error` and returns
 * false, and the first failure found ends parsing. CtlUsage holds the help text.
 */
#include "tools/brenvoltctl_options.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "journal/journal_event.h"
#include "device/setup_input.h"

namespace tools {

namespace {

struct CommandDef {
    const char* name;
    CtlCommand command;
};

// A command is found by exact, case-sensitive match of its name, e.g. "stop-alarm" but not
// "Stop-Alarm".
constexpr std::array<CommandDef, 17> kCommands{{
    {"state", CtlCommand::kState},
    {"watch", CtlCommand::kWatch},
    {"settings", CtlCommand::kSettings},
    {"set", CtlCommand::kSet},
    {"open", CtlCommand::kOpen},
    {"close", CtlCommand::kClose},
    {"stop-alarm", CtlCommand::kStopAlarm},
    {"clean-start", CtlCommand::kCleanStart},
    {"clean-stop", CtlCommand::kCleanStop},
    {"beep", CtlCommand::kBeep},
    {"restart", CtlCommand::kRestart},
    {"boot-info", CtlCommand::kBootInfo},
    {"app-sum", CtlCommand::kAppSum},
    {"start-app", CtlCommand::kStartApp},
    {"flash", CtlCommand::kFlash},
    {"journal", CtlCommand::kJournal},
    {"scan", CtlCommand::kScan},
}};

struct KeyDef {
    const char* name;
    SettingKey key;
};

// These names are both what set accepts as KEY and what SettingKeyName returns, so failure texts
// and the "changed" list use the user's own words.
constexpr std::array<KeyDef, 6> kKeys{{
    {"address", SettingKey::kAddress},
    {"motor-time", SettingKey::kMotorTime},
    {"alarm-time", SettingKey::kAlarmTime},
    {"sensor-time", SettingKey::kSensorTime},
    {"clean-time", SettingKey::kCleanTime},
    {"valves", SettingKey::kValves},
}};

bool ParseChange(std::string_view arg, SettingChange& change, std::string& error) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos) {
        error = "set wants KEY=VALUE, not '" + std::string(arg) + "'";
        return false;
    }
    const std::string_view name = arg.substr(0, eq);
    const std::string_view value = arg.substr(eq + 1);
    const auto def = std::find_if(kKeys.begin(), kKeys.end(), [&](const KeyDef& k) { return name == k.name; });
    if (def == kKeys.end()) {
        error = "unknown setting '" + std::string(name) +
                "' (address, motor-time, alarm-time, sensor-time, clean-time, valves)";
        return false;
    }
    change.key = def->key;
    std::uint32_t number = 0;
    switch (def->key) {
        case SettingKey::kAddress:
            // The limit 247 plus the check against 1 leaves 1..247; "address=0" is refused.
            if (!ParseOptionNumber(value, 247, number) || number < 1) {
                error = "address: a number from 1 to 247";
                return false;
            }
            // Stored as the decimal text of the parsed number.
            change.value = std::to_string(number);
            return true;
        case SettingKey::kMotorTime:
        case SettingKey::kAlarmTime:
        case SettingKey::kSensorTime:
        case SettingKey::kCleanTime: {
            // The window's own check: only what the register holds, never a
            // value cut to its low word or a text read as 0.
            const bool seconds = def->key == SettingKey::kMotorTime;
            if (!device::SetupInputValid(seconds ? device::SetupInput::Seconds : device::SetupInput::Whole,
                                          value)) {
                error = seconds ? "motor-time: seconds from 0 to 65.535, at most three decimals"
                                : std::string(def->name) + ": a number from 0 to 65535";
                return false;
            }
            // The time is kept as the user's text; SetupInputValid has already accepted it,
            // decimal separator included.
            change.value = std::string(value);
            return true;
        }
        case SettingKey::kValves:
            if (value != "together" && value != "in-turn") {
                error = "valves: together or in-turn";
                return false;
            }
            // Maps the words to the register's value: together → "0", in-turn → "1".
            change.value = value == "together" ? "0" : "1";
            return true;
    }
    // Reached only for a key outside the switch.
    return false;
}

bool NeedsValue(std::string_view name) {
    // Only these names take a value; any other dashed argument that is not a flag is an unknown
    // option.
    return IsLinkOption(name) || name == "--slave" || name == "--log" || name == "--count" || name == "--data-dir" ||
           name == "--since" || name == "--kind" || name == "--addresses";
}

// "1,5,9": Modbus addresses 1..247, each once.
bool ParseAddressList(std::string_view text, std::vector<std::uint8_t>& addresses, std::string& error) {
    // Cleared first, so the last --addresses given replaces any earlier list.
    addresses.clear();
    for (std::size_t from = 0;;) {
        const std::size_t comma = text.find(',', from);
        // The last item has no comma: npos as length takes the rest of the text. "1,5,9" yields
        // the items "1", "5" and "9".
        const std::string_view item = text.substr(from, comma == std::string_view::npos ? comma : comma - from);
        std::uint32_t number = 0;
        if (!ParseOptionNumber(item, 247, number) || number < 1) {
            error = "--addresses: Modbus addresses from 1 to 247 separated by commas, not '" + std::string(text) + "'";
            return false;
        }
        // "1,5,1" fails on the third item with "--addresses names 1 twice".
        if (std::find(addresses.begin(), addresses.end(), number) != addresses.end()) {
            error = "--addresses names " + std::string(item) + " twice";
            return false;
        }
        addresses.push_back(static_cast<std::uint8_t>(number));
        if (comma == std::string_view::npos) return true;
        from = comma + 1;
    }
}

// YYYY-MM-DD naming a day of the calendar.
bool IsDate(std::string_view text) {
    // The dashes must stand at positions 4 and 7: "2024-02-29" passes this check, "2024-2-29" does
    // not.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::uint32_t year = 0, month = 0, day = 0;
    if (!ParseOptionNumber(text.substr(0, 4), 9999, year) || !ParseOptionNumber(text.substr(5, 2), 12, month) ||
        !ParseOptionNumber(text.substr(8, 2), 31, day))
        return false;
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not, so "1900-02-29" is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const std::uint32_t days[] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month >= 1 is tested before days[month - 1] is read, so month 0 never indexes before the
    // table.
    return year >= 1 && month >= 1 && day >= 1 && day <= days[month - 1];
}

bool TakeOption(std::string_view name, const std::string& value, CtlOptions& o, std::string& error) {
    // Link options are checked and stored by their own parser.
    if (IsLinkOption(name)) return TakeLinkOption(name, value, o, error);
    std::uint32_t number = 0;
    if (name == "--slave") {
        if (!ParseOptionNumber(value, 247, number) || number < 1) {
            error = "--slave: a Modbus address from 1 to 247";
            return false;
        }
        o.slave = static_cast<std::uint8_t>(number);
    } else if (name == "--log") {
        // A trailing '/' names a folder, not a file.
        if (value.empty() || value.back() == '/') {
            error = "--log: a file name";
            return false;
        }
        o.logFile = value;
    } else if (name == "--count") {
        // Any count from 1 to 0xFFFFFFFF is accepted.
        if (!ParseOptionNumber(value, 0xFFFFFFFFu, number) || number < 1) {
            error = "--count: a number of changes, at least 1";
            return false;
        }
        o.count = number;
    } else if (name == "--data-dir") {
        if (value.empty()) {
            error = "--data-dir: a folder";
            return false;
        }
        o.dataDir = value;
    } else if (name == "--since") {
        if (!IsDate(value)) {
            error = "--since: a date as YYYY-MM-DD";
            return false;
        }
        o.since = value;
    } else if (name == "--addresses") {
        // Parsed straight into o.addresses, and on failure ParseAddressList has already set the
        // error.
        if (!ParseAddressList(value, o.addresses, error)) return false;
    } else if (name == "--kind") {
        if (!journal::IsKnownKind(value)) {
            std::string kinds;
            // The error lists every known kind, e.g. "--kind: one of leak-begin, leak-end, ...".
            for (const std::string_view k : journal::kKinds) kinds += (kinds.empty() ? "" : ", ") + std::string(k);
            error = "--kind: one of " + kinds;
            return false;
        }
        o.kind = value;
    } else {
        error = "unknown option " + std::string(name);
        return false;
    }
    return true;
}

// The command's own arguments, once the whole line is read.
bool TakeArguments(const std::vector<std::string>& rest, bool sawCount, bool sawRange, CtlOptions& o,
                   std::string& error) {
    // For commands without arguments: any leftover argument is reported by its first item.
    const auto none = [&] {
        if (rest.empty()) return true;
        error = o.commandName + " takes no argument ('" + rest.front() + "')";
        return false;
    };
    // Works from whether --count was seen at all, since o.count alone cannot show that.
    if (sawCount && o.command != CtlCommand::kWatch) {
        error = "--count belongs to watch";
        return false;
    }
    // A range belongs to scan and to flash --all, not to flash --addresses.
    if (sawRange && o.command != CtlCommand::kScan && !(o.command == CtlCommand::kFlash && o.all)) {
        error = "--from and --to belong to scan and flash --all";
        return false;
    }
    // These checks run in this order, so "state --all --force" reports the flash-only options
    // before anything about --force.
    if ((o.all || !o.addresses.empty() || o.force) && o.command != CtlCommand::kFlash) {
        error = "--addresses, --all and --force belong to flash";
        return false;
    }
    if (o.all && !o.addresses.empty()) {
        error = "--addresses and --all exclude each other";
        return false;
    }
    if (o.force && !o.LineFlash()) {
        error = "--force goes with flash --addresses or --all";
        return false;
    }
    // A line's update asks nothing: another board is always refused, an
    // older version written only with --force.
    if (o.yes && o.LineFlash()) {
        error = "--yes belongs to the flash of one controller; with --addresses or --all, --force writes an "
                "older version";
        return false;
    }
    // The scan range is checked only after the option-to-command checks above.
    if (!ScanRangeFits(o, error)) return false;
    // With the line form already refused above, this catches --yes on any command other than
    // flash.
    if (o.yes && o.command != CtlCommand::kFlash) {
        error = "--yes belongs to flash";
        return false;
    }
    if ((!o.since.empty() || !o.kind.empty() || o.csv) && o.command != CtlCommand::kJournal) {
        error = "--since, --kind and --csv belong to journal";
        return false;
    }
    if (o.csv && o.json) {
        error = "--csv and --json exclude each other";
        return false;
    }
    // The commands that may journal their events: watch, set and the six control commands.
    const bool records = o.command == CtlCommand::kWatch || o.command == CtlCommand::kSet ||
                         o.command == CtlCommand::kOpen || o.command == CtlCommand::kClose ||
                         o.command == CtlCommand::kStopAlarm || o.command == CtlCommand::kCleanStart ||
                         o.command == CtlCommand::kCleanStop || o.command == CtlCommand::kBeep;
    if (o.journal && !records) {
        error = "--journal belongs to watch, set and the control commands";
        return false;
    }
    // --data-dir needs either the journal command or --journal.
    if (!o.dataDir.empty() && !o.journal && o.command != CtlCommand::kJournal) {
        error = "--data-dir belongs to journal and --journal";
        return false;
    }
    switch (o.command) {
        case CtlCommand::kSet:
            if (rest.empty()) {
                error = "set needs at least one KEY=VALUE";
                return false;
            }
            // Each pair is parsed in order, and the first bad one ends parsing. "set
            // valves=together valves=in-turn" fails with "valves is given twice".
            for (const std::string& arg : rest) {
                SettingChange change;
                if (!ParseChange(arg, change, error)) return false;
                const bool twice = std::any_of(o.changes.begin(), o.changes.end(),
                                               [&](const SettingChange& c) { return c.key == change.key; });
                if (twice) {
                    error = std::string(SettingKeyName(change.key)) + " is given twice";
                    return false;
                }
                o.changes.push_back(change);
            }
            return true;
        case CtlCommand::kRestart: {
            if (rest.size() > 1) {
                error = "restart takes at most one address";
                return false;
            }
            std::uint32_t address = 0;
            if (rest.size() == 1) {
                // Unlike --slave, 0 is accepted here. Without an argument, restartAdr keeps its
                // default.
                if (!ParseOptionNumber(rest[0], 247, address)) {
                    error = "restart: an address from 0 to 247";
                    return false;
                }
                o.restartAdr = static_cast<std::uint8_t>(address);
            }
            return true;
        }
        case CtlCommand::kFlash:
            // "flash a.hex b.hex" and a bare "flash" both fail here.
            if (rest.size() != 1) {
                error = "flash needs exactly one file";
                return false;
            }
            o.file = rest[0];
            return true;
        default:
            return none();
    }
}

}  // namespace

// Linear lookup in kKeys; a key not in the table prints as "?".
const char* SettingKeyName(SettingKey key) {
    for (const KeyDef& k : kKeys)
        if (k.key == key) return k.name;
    return "?";
}

bool ParseCtlOptions(const std::vector<std::string>& args, CtlOptions& o, std::string& error) {
    // Reset first, so values from an earlier call never carry over.
    o = CtlOptions();
    // "--" ends the options: what follows is the command or its arguments,
    // so `flash -- -fw.hex` names a file beginning with '-'.
    const auto optionsEnd = std::find(args.begin(), args.end(), "--");
    // Help wins over every other check, even an unknown command or option elsewhere on the line.
    if (std::any_of(args.begin(), optionsEnd, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        o.help = true;
        return true;
    }
    std::vector<std::string> rest;
    bool sawCount = false;
    bool sawRange = false;
    bool commandSeen = false;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        // A lone "-" is not an option; it is taken as the command or an argument.
        if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            // Accepts both "--slave=5" and "--slave 5"; the name is the part before any '='.
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            if (name == "--json" || name == "--yes" || name == "--journal" || name == "--csv" || name == "--all" ||
                name == "--force") {
                // A flag written with '=' is refused, e.g. "--json=1".
                if (eq != std::string::npos) {
                    error = name + " takes no value";
                    return false;
                }
                (name == "--json"    ? o.json
                 : name == "--yes"   ? o.yes
                 : name == "--csv"   ? o.csv
                 : name == "--all"   ? o.all
                 : name == "--force" ? o.force
                                     : o.journal) = true;
                continue;
            }
            // Options are accepted before and after the command; only "--" ends them.
            if (!NeedsValue(name)) {
                error = "unknown option " + name;
                return false;
            }
            std::string value;
            // TakeOptionValue gets the index and the '=' position to fetch the value, which
            // TakeOption then checks and stores.
            if (!TakeOptionValue(args, i, eq, value, error) || !TakeOption(name, value, o, error)) return false;
            sawCount = sawCount || name == "--count";
            // Recorded for TakeArguments, which can only check these once the command is known.
            sawRange = sawRange || name == "--from" || name == "--to";
            continue;
        }
        // Only the first free argument is the command; the later ones belong to it.
        if (commandSeen) {
            rest.push_back(arg);
            continue;
        }
        const auto def =
            std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandDef& c) { return arg == c.name; });
        if (def == kCommands.end()) {
            error = "unknown command '" + arg + "'";
            return false;
        }
        o.command = def->command;
        o.commandName = def->name;
        commandSeen = true;
    }
    if (!commandSeen) {
        error = "no command given";
        return false;
    }
    // The link options are checked before the command's own arguments.
    if (!LinkChoiceFits(o, error)) return false;
    return TakeArguments(rest, sawCount, sawRange, o, error);
}

// The help text; a raw literal, so its layout prints exactly as written.
const char* CtlUsage() {
    return R"(Usage: brenvoltctl [--com N | --tcp HOST[:PORT]] [--slave N] [--timeout MS] [--log FILE] [--json] COMMAND [ARGS]
       brenvoltctl [OPTIONS] flash [--yes] -- FILE
       brenvoltctl [OPTIONS] flash FILE (--addresses N,N,... | --all) [--force]

The Brenvolt monitor and updater without a window, for service scripts and
production lines. The connection comes from the monitor's saved settings
(Brenvolt.ini: the "Port" section and "Slave"); the options below override
them for this run only and are never written back.

Options (before or after the command):
  --com N            the COM port number N (1..255); a link named COMn in
                     ~/.config/brenvolt/ports/ or /etc/brenvolt/ports/ names its device
  --tcp HOST[:PORT]  a TCP gateway; PORT defaults to the saved gateway port (4001)
  --slave N          the controller's Modbus address, 1..247
  --timeout MS       the reply time-out, 10..5000 ms
  --log FILE         append the link's traffic log to FILE
  --json             one JSON object per result on standard output
  --journal          watch, set and the control commands: record what happens
                     (state changes, commands, settings) in the monitor's event journal
  --data-dir DIR     the journal in DIR instead of the monitor's data folder
  -h, --help         show this text
  --                 ends the options: a file name after it may begin with '-'

Commands while the controller runs its application:
  state                      read the state once
  watch [--count N]          poll every 500 ms and print each change, until Ctrl-C
                             or N changes (the first reading counts as one)
  settings                   read the settings
  set KEY=VALUE ...          write the settings that differ, then read them back:
                               address      1..247 (the controller answers there afterwards)
                               motor-time   seconds, 0..65.535 (',' or '.')
                               alarm-time   minutes, 0..65535
                               sensor-time  milliseconds, 0..65535
                               clean-time   seconds, 0..65535
                               valves       together | in-turn
  open, close                open or close the valves
  stop-alarm                 stop the current alarm
  clean-start, clean-stop    start or end the cleaning mode
  beep                       sound test

Boot-loader commands:
  restart [ADDRESS]          send the restart command that brings up the boot loader,
                             to ADDRESS (0..247; default the --slave address). Address 0
                             is a broadcast, which no controller answers: it is sent but
                             reported as failed
  boot-info                  ping the boot loader and print the installed firmware's record
  app-sum                    read the application checksum; succeeds only when it is 0
  start-app                  start the application
  flash FILE [--yes]         write an update package (.fenk) or an Intel HEX file, then
                             check the application checksum. When the file is for another
                             board or older than the installed firmware, the question is
                             asked on the terminal; --yes answers it, and without a
                             terminal the update is refused unless --yes is given
  flash FILE --addresses N,N,...  [--force]
  flash FILE --all [--from N] [--to N] [--force]
                             update several controllers of the line, running their
                             application, one after the other (--all: those a scan
                             finds). For each: read its state, serial number and version;
                             skip it when it runs the package's version, refuse a newer
                             one (--force writes both); never restart one whose state
                             shows a leak, the alarm relay on or a valve moving (the next
                             one follows); restart it alone into its boot loader, refuse
                             another board, write with verify, start it and read its
                             version back. Boot-loader frames carry no address: nothing
                             starts while a boot loader already answers on the line, and a
                             controller left in its boot loader (a failed write) stops the
                             rest. A table follows (address, serial, before, after,
                             result); with --json one object with "controllers". Status 0
                             only when every controller runs the package's version

The line:
  scan [--from N] [--to N]   ask every address from N to N (default 1 to 247) for its
                             state and list each controller that answers: address,
                             serial number, firmware version and checksum. Each address
                             waits for its reply as long as the line's speed needs (91 ms
                             at 19200 baud) unless --timeout says otherwise, and one that
                             answers is asked again to confirm it; the progress shows on
                             a terminal. Fails when none answers

The event journal (journal.sqlite in the monitor's data folder, or in DIR):
  journal [--since YYYY-MM-DD] [--kind KIND] [--data-dir DIR] [--csv]
                             print the events, oldest first; with --json one object
                             per event: time (ISO 8601 local), serial, address, kind,
                             text, detail; with --csv a table for spreadsheets (UTF-8,
                             ';' between fields, the event in Russian, its kind last).
                             KIND: leak-begin, leak-end, fault-begin, fault-end, relay-on,
                             relay-off, valve, overload, connected, lost, command,
                             settings, program-start, program-end, gap, update,
                             app-start, checksum

Results go to standard output: aligned text, or with --json one object per
result (per change with watch). Messages and the flash progress go to
standard error. A reader that closes the output early (| head) ends the
command quietly with status 141.

Exit status: 0 success, 1 device or file error (results that cannot be
written included), 2 usage error, 130 interrupted.
Ctrl-C (or SIGTERM) ends every command at once, without waiting for the
controller; watch then ends with status 0. During flash the block being
written is finished when that takes only a moment, else cut off: the
application is then incomplete, the boot loader stays, and a new flash
replaces it. With --addresses or --all the controllers after it are not
started, and the table says where each one stands.
)";
}

}  // namespace tools
