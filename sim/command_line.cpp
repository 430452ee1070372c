// Command-line parsing for brenvolt-sim.
#include "sim/command_line.h"

#include <algorithm>

#include "sim/decimal_text.h"

namespace sim {


// Returns one string literal with static storage, so the pointer stays valid for the whole
// program. The numeric ranges it lists match the bounds Parse passes to ParseDecimal: 0..65535 for
// the port, 1..255 for COM, 1..247 for addresses and 300..4000000 for the line speed.
const char* UsageText() {
    return "Usage: brenvolt-sim (--pty [--link PATH] | --tcp PORT | --com N) [options]\n"
           "\n"
           "A stand-in Brenvolt controller: a Modbus RTU slave and its boot loader on a\n"
           "pseudo-terminal or on a loopback TCP port in gateway mode (raw bytes, CRC included).\n"
           "It runs its application when the flash holds an intact one, else the boot loader;\n"
           "a fresh controller has factory firmware BRENVOLT 1.4.\n"
           "\n"
           "Where it listens (one of):\n"
           "  --pty              create a pseudo-terminal\n"
           "  --tcp PORT         listen on 127.0.0.1:PORT, one client at a time (0 picks a free port)\n"
           "  --com N            serve the serial port COMN, one end of a null-modem pair (a cable,\n"
           "                     or a virtual pair); the client opens the other end\n"
           "\n"
           "Options:\n"
           "  --link PATH        with --pty: also make a symbolic link to the terminal at PATH\n"
           "                     (an existing symbolic link there is replaced); removed at the end\n"
           "  --address N[,N...] Modbus address 1..247 (default 1, or the one in the state file);\n"
           "                     several addresses (1,5,9) put as many controllers on the line,\n"
           "                     each with its own state and settings; the further ones get the\n"
           "                     serial numbers after the first one's (serial+1, serial+2, ...)\n"
           "  --serial N         serial number 0..4294967295 (default 21050042, or the state file's)\n"
           "  --state FILE       keep the settings, the serial number and the flash in FILE (INI);\n"
           "                     loaded at start, written when they change and at the end.\n"
           "                     Without it the controller starts fresh and nothing is kept.\n"
           "                     It keeps every controller of the line; without --address the\n"
           "                     controllers it holds come back.\n"
           "  --boot             start in boot-loader mode (answers no Modbus request)\n"
           "  --blank            start with an erased flash: no application, the boot loader\n"
           "                     answers (with --state, the stored firmware is erased)\n"
           "  --baud N           pace the line at N baud (10 bits a byte): a reply starts once the\n"
           "                     request would have crossed the line, and is sent at that pace\n"
           "  --fault KIND       put a fault on the line; may be repeated:\n"
           "                       silent         never reply\n"
           "                       bad-crc        replies with a wrong CRC\n"
           "                       short          replies one byte short\n"
           "                       delay:MS       every reply MS milliseconds late (0..60000)\n"
           "                       every-other    leave every second reply out\n"
           "                       every-other-poll  leave every second reply to a state poll\n"
           "                                      (function 4) out; other replies are kept\n"
           "                       drop-after:N   after N replies drop the client: TCP closes the\n"
           "                                      connection; on a pty the line goes dead until\n"
           "                                      the client closes and reopens the port\n"
           "                       fail-block:N   the reply to the N-th boot-loader block write\n"
           "                                      (counted per client) says refused (status 0)\n"
           "                     Requests are carried out all the same; only replies suffer.\n"
           "  --stdin-control    read commands from standard input (type help); end of input\n"
           "                     ends the program\n"
           "  --help             show this text\n"
           "\n"
           "When ready it prints exactly one line to standard output:\n"
           "  listening pty /dev/pts/N   or   listening tcp 127.0.0.1:PORT   or   listening com COMN\n"
           "With --stdin-control the answers to commands follow on standard output; warnings\n"
           "and errors go to standard error. It ends cleanly on SIGTERM or SIGINT.\n"
           "Exit status: 0 after a clean end, 1 when it cannot start, 2 for bad arguments.\n";
}

// Walks the arguments once, left to right, and returns at the first error, so a later --help does
// not excuse an earlier bad argument. The place flags are collected in locals and checked only
// after the loop, so --link may come before --pty, and a repeated --tcp or --com keeps its last
// port. Value options overwrite earlier ones. Each --fault is handed to config.faults.Add.
bool CommandLine::Parse(const std::vector<std::string>& args, std::string& error) {
    bool pty = false;
    bool tcp = false;
    bool com = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The option's value, or false (with the error set) when it has none
        // or an empty one.
        std::string text;
        // Consumes the next argument by advancing i, so the outer loop skips it. An empty next
        // argument counts as missing, so `--state ""` fails the same way as a trailing --state.
        const auto value = [&](const char* what) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = arg + " needs " + what;
                return false;
            }
            text = args[++i];
            return true;
        };
        // The option's value as a number in min..max.
        std::uint64_t number = 0;
        // When ParseDecimal rejects the text, the message quotes it as typed, so `--baud 100`
        // names the option, the expected range and '100'.
        const auto numeric = [&](const char* what, std::uint64_t min, std::uint64_t max) {
            if (!value(what)) return false;
            if (ParseDecimal(text, min, max, number)) return true;
            error = arg + " needs " + what + ", not '" + text + "'";
            return false;
        };

        // Only sets the flag: the remaining arguments are still parsed and must still be valid.
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--pty") {
            pty = true;
        } else if (arg == "--tcp") {
            // The 0..65535 bound is checked first, so the narrowing cast to uint16 cannot lose
            // bits.
            if (!numeric("a port from 0 to 65535", 0, 65535)) return false;
            tcp = true;
            config.tcpPort = static_cast<std::uint16_t>(number);
        } else if (arg == "--com") {
            // The range is checked before the cast, so comPort is always 1..255 once com is set.
            if (!numeric("a port number from 1 to 255", 1, 255)) return false;
            com = true;
            config.comPort = static_cast<int>(number);
        } else if (arg == "--link") {
            if (!value("a path")) return false;
            config.linkPath = text;
        } else if (arg == "--address") {
            // One address, or several controllers on the line: 1,5,9.
            if (!value("a number from 1 to 247")) return false;
            // Clearing first makes the last --address replace an earlier list instead of merging
            // with it.
            config.address.reset();
            config.moreAddresses.clear();
            std::size_t from = 0;
            // Splits on commas. Each item must parse as 1..247; the first becomes the primary
            // address and the rest go to moreAddresses in order. "1,5,9" gives address 1 and {5,
            // 9}; "7" gives address 7 and an empty list.
            for (;;) {
                const std::size_t comma = text.find(',', from);
                // With no further comma, npos is passed as the length and takes the rest of the
                // text. Otherwise the length is the span up to the comma.
                const std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
                if (!ParseDecimal(item, 1, 247, number)) {
                    error = arg + " needs numbers from 1 to 247, not '" + text + "'";
                    return false;
                }
                const auto address = static_cast<std::uint8_t>(number);
                // Comparing an empty optional with a value is false, so the first item never
                // counts as a duplicate. "1,5,1" fails on its third item and names 1.
                if (config.address == address ||
                    std::find(config.moreAddresses.begin(), config.moreAddresses.end(), address) !=
                        config.moreAddresses.end()) {
                    error = arg + " names address " + item + " twice";
                    return false;
                }
                // Reached only by items that passed the duplicate check, so the primary address
                // and moreAddresses stay distinct.
                if (config.address)
                    config.moreAddresses.push_back(address);
                else
                    config.address = address;
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
        } else if (arg == "--serial") {
            // UINT32_MAX as the upper bound keeps the cast to uint32 exact.
            if (!numeric("a serial number from 0 to 4294967295", 0, UINT32_MAX)) return false;
            config.serialNumber = static_cast<std::uint32_t>(number);
        } else if (arg == "--state") {
            if (!value("a file name")) return false;
            config.stateFile = text;
        } else if (arg == "--boot") {
            config.bootLoader = true;
        } else if (arg == "--blank") {
            // Engages the optional firmware with a default-constructed value. No other option
            // touches config.firmware, so the order of --blank and --state does not matter here.
            config.firmware.emplace();
        } else if (arg == "--baud") {
            if (!numeric("a line speed from 300 to 4000000", 300, 4000000)) return false;
            config.baud = static_cast<std::uint32_t>(number);
        } else if (arg == "--fault") {
            if (!value("a fault kind")) return false;
            // Add writes its own message into `error`, so a bad kind is reported in its words.
            if (!config.faults.Add(text, error)) return false;
        } else if (arg == "--stdin-control") {
            stdinControl = true;
        } else {
            error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    // With help set, the placement checks are skipped, so `--help` alone succeeds.
    if (help) return true;
    // Counts flags, not occurrences: `--pty --pty` is one place, while `--pty --tcp 5000` is two
    // and fails.
    const int places = int(pty) + int(tcp) + int(com);
    if (places != 1) {
        error = places > 1 ? "--pty, --tcp and --com exclude each other"
                           : "say where to listen: --pty or --tcp PORT (or --com N)";
        return false;
    }
    // Checked after the loop, so `--link PATH --pty` is accepted as well as the reverse order.
    if (!pty && !config.linkPath.empty()) {
        error = "--link goes with --pty only";
        return false;
    }
    // Exactly one flag is set here, so the chain picks it, and kPty is the remaining case.
    config.kind = tcp ? SimulatorConfig::Kind::kTcp : com ? SimulatorConfig::Kind::kCom : SimulatorConfig::Kind::kPty;
    return true;
}

}  // namespace sim
