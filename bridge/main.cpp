// brenvolt-bridge: the controllers of one or more lines in home automation
// over MQTT, with Home Assistant discovery; --scan-line writes a config
// skeleton from a bus scan.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/bridge_config.h"
#include "bridge/bridge_service.h"
#include "bridge/config_skeleton.h"
#include "bridge/log_line.h"
#include "bridge/mqtt_client.h"
#include "device/bus_scan.h"
#include "platform/ctrl_c.h"
#include "platform/error_text.h"
#include "platform/exit_status.h"
#include "platform/file_system.h"
#include "platform/interrupts.h"
#include "platform/save_error_text.h"
#include "platform/stop_signals.h"
#include "transport/link_options.h"

namespace {

// Printed to standard output by --help with status 0; mistakes print only a hint to it.
constexpr const char* kUsage =
    "Usage: brenvolt-bridge [--config FILE]\n"
    "       brenvolt-bridge --scan-line [--config FILE | --com N | --tcp HOST[:PORT]] [--timeout MS]\n"
    "                       [--from N] [--to N] [-o FILE]\n"
    "\n"
    "Publishes the controllers of the lines in FILE (default /etc/brenvolt/bridge.ini) to an MQTT\n"
    "broker, with Home Assistant discovery, and takes commands from it. Ends on SIGTERM or Ctrl-C,\n"
    "and with status 75 on its restart button, for the service manager to start it again.\n"
    "\n"
    "  --config FILE   the bridge's config: [Broker] and [Line1], [Line2], ...\n"
    "  --scan-line     asks every address (1..247 unless --from/--to) on the config's lines, or on the\n"
    "                  line that --com or --tcp names, each as long as the line's speed needs (91 ms at\n"
    "                  19200 baud) unless --timeout says otherwise, and writes a config with the\n"
    "                  controllers found to FILE of -o (standard output without it); fails when none\n"
    "                  answers\n"
    "  --help          this text\n"
    "  --version       the program's version\n";

// EX_TEMPFAIL: ended on the restart button, for the service manager to start
// it again (a failure to systemd, so Restart=on-failure applies).
constexpr int kExitRestart = 75;

// Usage mistakes get the usage exit status and a pointer to --help, kept apart from runtime
// failures, which Fail reports.
int UsageError(const std::string& text) {
    std::cerr << "brenvolt-bridge: " << text << "\nTry brenvolt-bridge --help\n";
    return platform::kExitUsage;
}

int Fail(const std::string& text) {
    std::cerr << "brenvolt-bridge: " << text << "\n";
    return platform::kExitFailure;
}

// Filled by main in one pass; the scan-only fields are refused afterwards when --scan-line is
// absent.
struct Options {
    std::string config = bridge::kDefaultConfigPath;
    // Set by an explicit --config only, so that the scan can tell the default path from a chosen
    // one.
    bool configGiven = false;
    bool scan = false;
    std::string output;
    std::vector<std::string> lineArgs;  // for the scan: the line options, as brenvoltctl spells them
};

// The config goes to standard output in one piece; false, with the errno,
// when it did not all arrive (a full disk, a closed pipe).
bool WriteStandardOutput(const std::string& text, int& error) {
    // errno is cleared first, so that a failure which leaves it untouched is still reported, as
    // EIO.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The flush is tried even after a short fwrite, and only both succeeding counts; buffered
    // output could otherwise fail unseen at exit.
    if (std::fflush(stdout) == 0 && written) return true;
    error = errno ? errno : EIO;
    return false;
}

// The line options after --scan-line: the link, the time-out and the range,
// as brenvoltctl scan reads them ("--name VALUE" or "--name=VALUE", "--"
// ending the options), with brenvoltctl's complaints in its order.
bool ParseLineOptions(const std::vector<std::string>& args, transport::LinkOptions& o, std::string& error) {
    std::vector<std::string> rest;
    bool optionsDone = false;
    // After "--" every word is a plain argument. Before it, any word starting with '-' that is
    // longer than one character must be a link option; a lone "-" counts as an argument.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            // For "--timeout=200", `name` is "--timeout" and the value comes from the same word.
            // Without '=', substr(0, npos) keeps the whole word, and TakeOptionValue takes the
            // value from the next argument.
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            if (!transport::IsLinkOption(name)) {
                error = "unknown option " + name;
                return false;
            }
            std::string value;
            if (!transport::TakeOptionValue(args, i, eq, value, error) || !transport::TakeLinkOption(name, value, o, error)) return false;
        } else {
            rest.push_back(arg);
        }
    }
    // The link choice and the scan range are checked before any stray word, so a bad option is
    // reported ahead of an extra argument.
    if (!transport::LinkChoiceFits(o, error) || !transport::ScanRangeFits(o, error)) return false;
    if (rest.empty()) return true;
    error = "scan takes no argument ('" + rest.front() + "')";
    return false;
}

int RunScan(const Options& o) {
    transport::LinkOptions options;
    std::string error;
    if (!ParseLineOptions(o.lineArgs, options, error)) return UsageError(error);
    // The lines come either from a config or from --com/--tcp, never from both.
    if (o.configGiven && (options.comPort || options.tcpHost)) return UsageError("--config or a line option, not both");

    // Without a config the written one leaves ClientId to its host-name
    // default, so that a copy on a second machine does not take the first
    // one's connection away.
    bridge::BridgeConfig config;
    std::vector<transport::LinkSettings> ports;
    // With a config, every line in it is scanned in config order; otherwise a single line is built
    // from the options.
    if (o.configGiven) {
        if (!bridge::LoadBridgeConfig(o.config, config, error, bridge::ConfigUse::kScan)) return Fail(error);
        for (const bridge::LineConfig& l : config.lines) ports.push_back(l.port);
    } else {
        if (!options.comPort && !options.tcpHost)
            return UsageError("no connection: the monitor's settings name none; give --com N or --tcp HOST[:PORT]");
        transport::LinkSettings port;
        transport::ApplyLinkOptions(options, port);
        ports.push_back(port);
    }
    // The flag set by Ctrl-C is read by the stop callback given to ScanAddresses, which ends the
    // scan between addresses.
    if (!platform::CatchCtrlC("brenvolt-bridge")) return Fail("cannot take Ctrl-C");
    std::vector<bridge::ScannedLine> scanned;
    std::size_t total = 0;
    for (const transport::LinkSettings& port : ports) {
        bridge::ScannedLine line{port, {}};
        const auto link = device::MakeScanLink(port, options.timeoutMs, "0.0.0.0");
        if (!link->Open()) return Fail("cannot open " + port.Describe());
        std::cerr << "Scanning " << port.Describe() << ", addresses " << int(options.scanFrom) << " to "
                  << int(options.scanTo) << "\n";
        // Receives the address the scan had reached, for the message when the link is lost.
        int at = 0;
        const device::ScanEnd end = device::ScanAddresses(
            *link, options.scanFrom, options.scanTo, [] { return platform::CtrlCFlag().load(); }, nullptr,
            [&](const device::ScanFound& f) {
                std::cerr << "  address " << int(f.address) << ": S/N " << f.Serial() << "\n";
                line.found.push_back(f);
            },
            at);
        // An interrupt ends the whole run with nothing written, even when earlier lines had
        // already been scanned.
        if (end == device::ScanEnd::kInterrupted) {
            std::cerr << "brenvolt-bridge: interrupted\n";
            return platform::kExitInterrupted;
        }
        if (end == device::ScanEnd::kLinkLost) return Fail("lost " + port.Describe() + " at address " + std::to_string(at));
        total += line.found.size();
        scanned.push_back(std::move(line));
    }
    // All lines go into one skeleton, written only after every line has been scanned.
    const std::string text = bridge::ConfigSkeleton(config.broker, scanned);
    int err = 0;
    if (o.output.empty()) {
        if (!WriteStandardOutput(text, err))
            return Fail("cannot write to standard output: " + platform::SystemErrorText(err));
    } else {
        if (!platform::SaveFileAtomically(o.output, text, 0, err))
            return Fail("cannot write " + o.output + ": " + platform::SaveErrorText(err));
        // Notes go to standard error, so they never mix into a config written to standard output.
        std::cerr << "Written: " << o.output << "\n";
    }
    std::cerr << "Controllers found: " << total << "\n";
    // Status 1 when no controller answered on any line, although the skeleton has still been
    // written.
    return total > 0 ? 0 : 1;
}

int RunBridge(const Options& o) {
    bridge::BridgeConfig config;
    std::string error;
    // The config is loaded first, so that a bad file fails before anything has started.
    if (!bridge::LoadBridgeConfig(o.config, config, error)) return Fail(error);

    bridge::StderrLog logger;
    const auto log = [&logger](int level, const std::string& line) { logger.Write(level, line); };
    // A failure here ends the run before the broker is contacted or any line opens.
    if (platform::InstallStopSignals() < 0) return Fail("cannot take the stop signals");

    bridge::MqttSettings settings;
    settings.host = config.broker.host;
    settings.port = config.broker.port;
    settings.clientId = config.broker.clientId;
    settings.user = config.broker.user;
    settings.password = config.broker.password;
    settings.caFile = config.broker.caFile;
    settings.certFile = config.broker.certFile;
    settings.keyFile = config.broker.keyFile;
    // The will topic is added below, once the service that names it exists.
    settings.willPayload = "offline";

    std::unique_ptr<bridge::MqttClient> client;
    // The publish callback reads `client` only when it is called, so it uses the client made
    // below. The service is built first because the will topic comes from it.
    bridge::BridgeService service(
        config, [&client](const std::string& t, const std::string& p, bool r) { return client->Publish(t, p, r); },
        log);
    // Set before the client is built from `settings`.
    settings.willTopic = service.WillTopic();
    service.SetIdentity(BRENVOLT_VERSION, o.config);
    client = std::make_unique<bridge::MqttClient>(settings);
    client->SetHandlers([&service] { service.OnConnected(); },
                        [&service](const std::string& t, const std::string& p, bool retained) {
                            service.OnMessage(t, p, retained);
                        },
                        log);

    std::size_t count = 0;
    // The number of controllers over all lines, for the start-up line.
    for (const bridge::LineConfig& line : config.lines) count += line.controllers.size();
    log(bridge::kLogInfo, "brenvolt-bridge " BRENVOLT_VERSION ": брокер " + bridge::DescribeBroker(config.broker) +
                              ", клиент " + config.broker.clientId + ", линий " + std::to_string(config.lines.size()) +
                              ", контроллеров " + std::to_string(count));
    // The lines start before the MQTT client, and they are stopped again if the client cannot
    // start.
    if (!service.Start(error)) {
        log(bridge::kLogError, error);
        return 1;
    }
    if (!client->Start(error)) {
        log(bridge::kLogError, "MQTT: " + error);
        service.Stop();
        return 1;
    }
    for (const std::string& pattern : service.Subscriptions()) client->Subscribe(pattern);

    int sig = 0;
    while (!service.RestartWanted() && (sig = platform::WaitStopSignal(1000)) == 0) service.Tick();
    if (sig) log(bridge::kLogInfo, "Сигнал " + std::to_string(sig) + ": завершение");
    platform::RestoreStopSignals();  // a second signal ends at once, should the stop hang
    // The lines stop before the client. The client then gets up to 2000 ms to send the offline
    // messages and close.
    service.Stop();
    client->Stop(service.OfflineMessages(), 2000);
    // A zero sig means the loop ended on RestartWanted, not on a signal.
    if (!sig) {
        // systemd's Restart=on-failure starts it again.
        log(bridge::kLogInfo, "Завершено для перезапуска (код " + std::to_string(kExitRestart) + ")");
        return kExitRestart;
    }
    log(bridge::kLogInfo, "Завершено");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and steps past it; false when there is
        // none.
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version") {
            std::cout << "brenvolt-bridge " BRENVOLT_VERSION "\n";
            return 0;
        }
        if (a == "--config") {
            if (!value(o.config)) return UsageError("--config wants a file");
            o.configGiven = true;
        } else if (a.rfind("--config=", 0) == 0) {
            o.config = a.substr(9);
            o.configGiven = true;
        } else if (a == "--scan-line") {
            o.scan = true;
        } else if (a == "-o" || a == "--output") {
            if (!value(o.output)) return UsageError(a + " wants a file");
        } else if (o.scan || a.rfind("--", 0) == 0) {
            // The line options, for the scan to read.
            o.lineArgs.push_back(a);
            if (transport::IsLinkOption(a) && i + 1 < argc)
                o.lineArgs.push_back(argv[++i]);
        } else {
            return UsageError("unexpected '" + a + "'");
        }
    }
    // Options that only the scan reads are refused for the bridge run, instead of being ignored.
    if (!o.scan && !o.lineArgs.empty()) return UsageError("'" + o.lineArgs.front() + "' belongs to --scan-line");
    if (!o.scan && !o.output.empty()) return UsageError("-o belongs to --scan-line");
    if (!o.scan) return RunBridge(o);
    const int status = RunScan(o);
    if (!platform::ClaimEnd()) platform::WaitForever();  // Ctrl-C's backstop is ending the process
    return status;
}
