// brenvolt-bridge against the stand-in controller paced at 19200 baud (both
// directions) and a real mosquitto:
// - capacity: for 1..N controllers on one line, the cycle of each one's state
//   reads, seen by a relay between the bridge and the line, against the wire
//   limit (a state read is 8 + 69 bytes, 40.1 ms at 19200 baud, plus the
//   controller's turnaround);
// - latency: from a state change at the simulator's console ("@5 trip 1") to
//   the state message on the broker, median and p99; quiet, and right after
//   a flood of 1,000 commands for another controller of the line (address 9);
// - load: the bridge's CPU and resident memory over a run with three
//   controllers, one of them on a lossy line (every other reply lost).
// Usage: bridge_bench [--rows] [--only capacity|latency|flood|load] [--max N]
//                     [--changes K] [--minutes M] [--program PATH]
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::MosquittoBroker;
using testsupport::MqttCollector;
using testsupport::MqttMessage;

constexpr double kBaud = 19200;
// At 19200 baud a byte of 10 bits takes 10000 / 19200 = 0.52 ms.
constexpr double kByteMs = 10'000.0 / kBaud;      // 10 bits a byte
// 77 bytes × 0.52 ms come to 40.1 ms, the floor of a state read before the controller's turnaround
// is added.
constexpr double kStateReadWireMs = 77 * kByteMs;  // 8-byte request, 69-byte reply
// The poll cycle that each controller's median read interval is held against, and the numerator of
// both capacity limits.
constexpr double kCycleMs = 500;

// Converts any steady_clock duration to fractional milliseconds.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value so the caller's order stays, then picks the element at q × (n − 1)
// rounded. With 10 values, q = 0.95 gives 9.05, so index 9 (the largest), and q = 0.5 gives index
// 5, the upper middle. An empty series yields 0, so a missing figure prints as 0.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The min keeps the index inside the vector even for q above 1.
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// AddressList(1, 4) gives "1,2,3,4". The empty check leaves out a leading comma, and from > to
// gives an empty list.
std::string AddressList(int from, int to) {
    std::string list;
    for (int a = from; a <= to; ++a) list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

// The bridge as a process of its own, its standard error in a file.
class BridgeProcess {
public:
    // Stops the child on every return path, so an early return from a measurement does not leave a
    // bridge running.
    ~BridgeProcess() { Stop(); }
    // Opens the log truncated with mode 0600 and hands it to the child as standard error, with
    // input and output going to the null stream. The parent's descriptor is closed right after.
    // Returns false when the log cannot be opened or no positive pid comes back.
    bool Start(const std::string& program, const std::string& config, const std::string& log) {
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0) return false;
        pid_ = testsupport::StartChild(program, {"--config", config}, testsupport::kNullStream,
                                       testsupport::kNullStream, err);
        close(err);
        return pid_ > 0;
    }
    // Resets pid_ to -1 after ending the process, so the Stop called by the destructor passes -1
    // rather than the old pid.
    void Stop() {
        testsupport::EndProcess(pid_);
        pid_ = -1;
    }
    // Load reads the bridge's /proc entries through this pid.
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A TCP relay between the bridge and a simulator's gateway port that notes
// when each request passes and when the last byte of its reply came back.
class Relay {
public:
    // One request seen by the relay. replyEnd starts equal to request and moves on with each reply
    // chunk. address and function are the first two bytes of the request chunk.
    struct Exchange {
        Clock::time_point request, replyEnd;
        int address = 0, function = 0;
        bool answered = false;
    };

    // Binds to loopback port 0 so the kernel picks a free port, which getsockname reads back. If
    // any step fails, port_ stays 0 and no thread starts.
    explicit Relay(std::uint16_t simPort) : simPort_(simPort) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 2) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // stop_ is set before the join. Run and Carry both wake every 100 ms, so the join waits at
    // most about that long. The listener is closed only after the thread is done with it.
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    std::uint16_t Port() const { return port_; }
    // Returns a copy taken under the mutex, so callers can iterate while the relay thread keeps
    // appending.
    std::vector<Exchange> Exchanges() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exchanges_;
    }
    // MeasureCycle calls this after warm-up, so only exchanges of the steady state are kept.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        exchanges_.clear();
    }

private:
    // Serves one bridge connection at a time. For each accepted client it dials a fresh simulator
    // socket, carries bytes until either side ends, closes both, and goes back to accepting. A
    // bridge that reconnects therefore gets a new simulator connection.
    void Run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int sim = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(simPort_);
            // Without it, Nagle holds back the paced reply's last bytes.
            const int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            setsockopt(sim, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // When the simulator refuses, the client is closed at once and the bridge sees its
            // connection end.
            if (connect(sim, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Carry(client, sim);
            close(sim);
            close(client);
        }
    }
    // Each chunk is forwarded before it is recorded, and the time is taken at its read. A chunk
    // from the bridge (side 0) opens a new Exchange. A chunk from the simulator extends the latest
    // one, so replyEnd ends up as the arrival of the reply's last chunk. Reply bytes before any
    // request are dropped from the record.
    void Carry(int client, int sim) {
        std::uint8_t buf[512];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {sim, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            for (int side = 0; side < 2; ++side) {
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(p[side].fd, buf, sizeof buf);
                // End of stream or an error on either side ends this pairing, and Run closes both
                // sockets.
                if (n <= 0) return;
                const auto now = Clock::now();
                // A short or failed send ends the pairing as well.
                if (send(p[1 - side].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
                std::lock_guard<std::mutex> lock(mutex_);
                if (side == 0) {
                    // A one-byte request chunk is recorded with function 0.
                    exchanges_.push_back({now, now, buf[0], n > 1 ? buf[1] : 0, false});
                } else if (!exchanges_.empty()) {
                    exchanges_.back().replyEnd = now;
                    exchanges_.back().answered = true;
                }
            }
        }
    }

    std::uint16_t simPort_;
    // Stays -1 until the socket call succeeds; port_ stays 0 whenever there is no working
    // listener.
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Atomic because the destructor sets it while the relay thread reads it.
    std::atomic<bool> stop_{false};
    // Guards exchanges_ only.
    std::mutex mutex_;
    std::vector<Exchange> exchanges_;
};

// One [LineN] section: the TCP port the bridge dials and the comma-separated controller addresses
// it polls there.
struct Line {
    std::uint16_t tcpPort;
    std::string controllers;
};

// Sections are numbered from 1 in the order given, so two lines become [Line1] and [Line2]. Each
// one gets Type=2, a loopback address and Timeout=200.
void WriteConfig(const testsupport::TempDir& dir, std::uint16_t brokerPort, const std::string& clientId,
                 const std::vector<Line>& lines) {
    std::ostringstream ini;
    ini << "[Broker]\nHost=127.0.0.1\nPort=" << brokerPort << "\nClientId=" << clientId << "\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        ini << "[Line" << i + 1 << "]\nType=2\nTcpAdr=127.0.0.1\nTcpPort=" << lines[i].tcpPort
            << "\nTimeout=200\nControllers=" << lines[i].controllers << "\n";
    dir.write("bridge.ini", ini.str());
}

// Defaults when a flag is absent. main clamps --max and --changes to at least 1 and --minutes to
// at least 0.1.
struct Options {
    bool rows = false;
    std::string only;
    int maxControllers = 16;
    int changes = 200;
    double minutes = 2;
    // The bridge path is fixed at compile time from BRENVOLT_BINARY_DIR.
    std::string program = BRENVOLT_BINARY_DIR "/bridge/brenvolt-bridge";
};

// --- capacity -------------------------------------------------------------

struct CycleFigures {
    int controllers = 0;
    // median and p95 are intervals between one controller's successive state reads. exchange is
    // the median time from request to reply end, and turnaround is that time minus the 40.1 wire
    // ms.
    double median = 0, p95 = 0, exchange = 0, turnaround = 0;
    double gap = 0;            // the bridge's own time from a reply's end to its next request (median)
    std::size_t reads = 0;     // state reads in the window
    std::size_t others = 0;    // other requests in the window
    // Set only when at least one read interval was measured.
    bool ok = false;
};

// Each n gets a fresh simulator, relay, config and bridge. The bridge dials the relay, not the
// simulator, so every request is seen. Function 4 is what is counted as a state read. Any early
// return leaves ok false.
CycleFigures MeasureCycle(const Options& o, MosquittoBroker& broker, int n) {
    CycleFigures f;
    f.controllers = n;
    SimProcess sim;
    if (!sim.Start({"--tcp", "0", "--baud", "19200", "--address", AddressList(1, n)})) return f;
    Relay relay(sim.TcpPort());
    testsupport::TempDir dir;
    WriteConfig(dir, broker.Port(), "bench-cycle-" + std::to_string(n), {{relay.Port(), AddressList(1, n)}});
    BridgeProcess bridge;
    if (!bridge.Start(o.program, dir.file("bridge.ini"), dir.file("bridge.log"))) return f;
    // Until every controller has had two state reads: the first contacts,
    // with their settings reads, are over.
    const auto started = Clock::now();
    for (;;) {
        std::map<int, int> reads;
        for (const auto& e : relay.Exchanges())
            if (e.function == 4) ++reads[e.address];
        // The size check needs every address from 1 to n to have been read at least once.
        bool all = static_cast<int>(reads.size()) == n;
        for (const auto& [a, k] : reads) all = all && k >= 2;
        if (all) break;
        if (Clock::now() - started > std::chrono::seconds(20)) {
            std::fprintf(stderr, "%d controllers: not all read within 20 s\n%s", n, dir.read("bridge.log").c_str());
            return f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The window opens here. Six seconds at a 500 ms cycle give about 12 reads a controller.
    relay.Clear();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const auto exchanges = relay.Exchanges();
    bridge.Stop();

    std::map<int, Clock::time_point> last;
    std::vector<double> cycles, durations, turnarounds, gaps;
    // A gap runs from one exchange's reply end to the next request, whichever controller it is
    // for. An unanswered exchange is skipped, since its replyEnd is still its request time. A
    // reply ending at 100.0 ms followed by a request at 101.2 gives 1.2 ms.
    for (std::size_t i = 1; i < exchanges.size(); ++i)
        if (exchanges[i - 1].answered) gaps.push_back(Ms(exchanges[i].request - exchanges[i - 1].replyEnd));
    f.gap = Quantile(gaps, 0.5);
    for (const auto& e : exchanges) {
        if (e.function != 4) {
            ++f.others;
            continue;
        }
        ++f.reads;
        // The first read of an address in the window only sets last. Reads at 0, 500 and 1001 ms
        // give intervals of 500 and 501.
        if (last.count(e.address)) cycles.push_back(Ms(e.request - last[e.address]));
        last[e.address] = e.request;
        if (e.answered) {
            durations.push_back(Ms(e.replyEnd - e.request));
            // This can come out negative. The table clamps it to 0, but the limit below uses the
            // raw largest median.
            turnarounds.push_back(Ms(e.replyEnd - e.request) - kStateReadWireMs);
        }
    }
    f.median = Quantile(cycles, 0.5);
    f.p95 = Quantile(cycles, 0.95);
    f.exchange = Quantile(durations, 0.5);
    f.turnaround = Quantile(turnarounds, 0.5);
    f.ok = !cycles.empty();
    return f;
}

void Capacity(const Options& o, MosquittoBroker& broker) {
    if (!o.rows)
        std::printf("Capacity of one line at 19200 baud: a state read is 8 + 69 bytes = %.1f ms on the wire.\n"
                    "%-12s %12s %12s %14s %12s %12s %8s\n",
                    kStateReadWireMs, "controllers", "cycle (med)", "cycle (p95)", "state read", "turnaround",
                    "gap (med)", "others");
    // served grows only in an unbroken run from 1. If n = 10 misses the cycle or gives no figures,
    // a later n that meets it cannot raise served past 9.
    int served = 0;
    double turnaround = 0, gap = 0;
    for (int n = 1; n <= o.maxControllers; ++n) {
        const CycleFigures f = MeasureCycle(o, broker, n);
        if (!f.ok) {
            std::printf("%s%d controllers: no figures\n", o.rows ? "# " : "", n);
            continue;
        }
        if (!o.rows)
            std::printf("%-12d %9.1f ms %9.1f ms %11.1f ms %9.1f ms %9.1f ms %8zu\n", n, f.median, f.p95, f.exchange,
                        std::max(0.0, f.turnaround), f.gap, f.others);
        // Within the cycle: the median read of each controller every 500 ms,
        // timer jitter of 1% allowed.
        if (f.median <= kCycleMs * 1.01 && served == n - 1) served = n;
        // Keeps the largest median turnaround over all n for the limit.
        turnaround = std::max(turnaround, f.turnaround);
        gap = f.gap;  // the last one: a stretched cycle, reads back to back
    }
    // Wire alone: 500 / 40.1 = 12.47 controllers.
    const double limitWire = kCycleMs / kStateReadWireMs;
    // With a 10 ms turnaround, 500 / 50.1 = 9.98, and served 9 prints as 90%.
    const double limit = kCycleMs / (kStateReadWireMs + turnaround);
    if (o.rows) {
        std::printf("row|Bridge: controllers in a 500 ms cycle, 19200 baud|%d|limit %.2f (wire %.1f ms + turnaround "
                    "%.1f ms): %.0f%%\n",
                    served, limit, kStateReadWireMs, turnaround, 100.0 * served / limit);
        std::printf("row|Bridge: its own time between two reads|%.1f ms|median, reads back to back\n", gap);
    } else {
        std::printf("Served in the 500 ms cycle: %d controllers. Limit %.2f = 500 / (%.1f ms on the wire + %.1f ms of\n"
                    "the controller's turnaround); wire alone %.2f. Served: %.0f%% of the limit. The bridge's own time\n"
                    "between a reply and its next request: %.1f ms (median, reads back to back).\n\n",
                    served, limit, kStateReadWireMs, turnaround, limitWire, 100.0 * served / limit, gap);
    }
}

// --- latency --------------------------------------------------------------

// The "sensors" array of a state payload, "" when there is none.
std::string Sensors(const std::string& payload) {
    // Returns the text from the key up to, not including, the first ']' after it, or the rest of
    // the payload if there is none. It is only compared, never parsed.
    const std::size_t at = payload.find("\"sensors\":");
    if (at == std::string::npos) return "";
    return payload.substr(at, payload.find(']', at) - at);
}

// The trailing comma keeps address 5 from matching 51. The check expects no space after the colon.
bool HasAddress(const std::string& payload, int address) {
    return payload.find("\"address\":" + std::to_string(address) + ",") != std::string::npos;
}

// The serial number in a state payload, "" when there is none.
std::string SerialIn(const std::string& payload) {
    const std::size_t at = payload.find("\"serial\":");
    if (at == std::string::npos) return "";
    // 9 is the length of "serial": with its quotes and colon. Only digits are taken, so a quoted
    // value yields "".
    const std::size_t from = at + 9;
    return payload.substr(from, payload.find_first_not_of("0123456789", from) - from);
}

// 1,000 commands of five kinds for the controller `serial`, each taken by
// the broker before the next.
bool Flood(MqttCollector& publisher, const std::string& serial, int round) {
    // The kinds come round by i % 5. For valves, even i alternate close and open. The others get
    // 1000 + (i + round) % 500, between 1000 and 1499, shifted by round. For example, i = 1 in
    // round 3 sends 1004 to set/beep. The loop stops at the first refused publish.
    const char* const what[] = {"valves", "beep", "alarm_time_min", "clean_time_s", "sensor_time_ms"};
    for (int i = 0; i < 1000; ++i) {
        const std::string value = i % 5 == 0 ? (i % 10 == 0 ? "close" : "open") : std::to_string(1000 + (i + round) % 500);
        if (!publisher.Publish("brenvolt/" + serial + "/set/" + what[i % 5], value)) return false;
    }
    return true;
}

// The simulator is started with its console, and the bridge dials it directly with no relay. The
// code waits up to 20 s for a state of address 5, to learn its topic, and of address 9, to learn
// its serial. It then times o.changes trials.
void Latency(const Options& o, MosquittoBroker& broker, bool flood) {
    SimProcess sim;
    if (!sim.StartControlled({"--tcp", "0", "--baud", "19200", "--address", "1,5,9"})) {
        std::fprintf(stderr, "brenvolt-sim did not start\n");
        return;
    }
    MqttCollector states(broker.Port(), "brenvolt/+/state");
    if (!states.Start()) return;
    testsupport::TempDir dir;
    WriteConfig(dir, broker.Port(), "bench-latency", {{sim.TcpPort(), "1,5,9"}});
    BridgeProcess bridge;
    if (!bridge.Start(o.program, dir.file("bridge.ini"), dir.file("bridge.log"))) return;
    std::string topic, flooded;
    const auto started = Clock::now();
    while ((topic.empty() || flooded.empty()) && Clock::now() - started < std::chrono::seconds(20)) {
        for (const MqttMessage& m : states.Messages()) {
            // A later message overwrites, so the latest topic carrying address 5 is kept.
            if (HasAddress(m.payload, 5)) topic = m.topic;
            if (HasAddress(m.payload, 9)) flooded = SerialIn(m.payload);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (topic.empty() || flooded.empty()) {
        std::fprintf(stderr, "no state of addresses 5 and 9 within 20 s\n%s", dir.read("bridge.log").c_str());
        return;
    }
    // Subscribes to a topic nothing uses, since it only publishes. It is started only for the
    // flood run.
    MqttCollector publisher(broker.Port(), "bench/unused");
    if (flood && !publisher.Start()) return;
    // A fixed seed makes the sleeps repeat from run to run.
    std::mt19937 random(17);
    std::vector<double> latencies;
    int lost = 0;
    for (int i = 0; i < o.changes; ++i) {
        // A random moment of the cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 700)(random)));
        if (flood && !Flood(publisher, flooded, i)) {
            std::fprintf(stderr, "the broker did not take the flood\n");
            return;
        }
        // WaitFor begins after this snapshot and needs different sensors. A republish of the
        // unchanged state therefore does not end the wait.
        const auto before = states.Messages();
        std::string sensors;
        for (const MqttMessage& m : before)
            if (m.topic == topic) sensors = Sensors(m.payload);
        // t0 comes before the console command, so each figure includes that command's round trip.
        const auto t0 = Clock::now();
        // Even trials trip and odd ones clear, so each change reverses the previous one.
        if (sim.Command(i % 2 == 0 ? "@5 trip 1" : "@5 clear 1") != "ok") {
            std::fprintf(stderr, "the simulator's console did not take the change\n");
            return;
        }
        const auto got = states.WaitFor(
            topic, 5000, [&](const MqttMessage& m) { return Sensors(m.payload) != sensors; }, before.size());
        // A trial with no new sensors within 5000 ms counts as lost and adds no figure.
        if (!got) {
            ++lost;
            continue;
        }
        latencies.push_back(Ms(got->at - t0));
    }
    bridge.Stop();
    const double median = Quantile(latencies, 0.5), p99 = Quantile(latencies, 0.99);
    // With no figures, worst is 0, like the quantiles.
    const double worst = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    const char* when = flood ? ", 1,000 commands for address 9 just before" : "";
    if (o.rows) {
        std::printf("row|Bridge: state change to MQTT%s, median|%.0f ms|%zu changes, 3 controllers at 19200 baud\n",
                    flood ? " under a command flood" : "", median, latencies.size());
        std::printf("row|Bridge: state change to MQTT%s, p99|%.0f ms|max %.0f ms, %d not seen\n",
                    flood ? " under a command flood" : "", p99, worst, lost);
    } else {
        std::printf("Latency from a state change at the simulator's console (address 5) to its MQTT state message\n"
                    "(3 controllers on one line at 19200 baud%s; %zu changes, %d not seen within 5 s):\n"
                    "  median %.0f ms, p99 %.0f ms, max %.0f ms, min %.0f ms\n\n",
                    when, latencies.size(), lost, median, p99, worst, Quantile(latencies, 0));
    }
}

// --- load -----------------------------------------------------------------

struct Sample {
    // Seconds since the run's start, the process's cumulative user and system CPU, and VmRSS in
    // kB.
    double seconds = 0;
    double cpuSeconds = 0;
    long rssKb = 0;
};

// Returns false only when the stat line cannot be read, which Load takes to mean the bridge ended.
// A missing VmRSS line leaves rssKb as it was.
bool ReadSample(pid_t pid, Sample& s) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // Fields after the command name in brackets: utime and stime are the
    // 14th and 15th of the line.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // i starts at 3 so that it equals the field number, and reading stops after field 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Clock ticks become seconds; 250 ticks at 100 a second are 2.5 s.
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, text))
        if (text.rfind("VmRSS:", 0) == 0) s.rssKb = std::strtol(text.c_str() + 6, nullptr, 10);
    return true;
}

// Two simulators make two lines. The first has a console and addresses 1 and 5; the second holds
// address 9, drops every other reply and has a set serial. The collector on brenvolt/# counts
// every message the bridge publishes.
void Load(const Options& o, MosquittoBroker& broker) {
    SimProcess clean, lossy;
    if (!clean.StartControlled({"--tcp", "0", "--baud", "19200", "--address", "1,5"}) ||
        !lossy.Start({"--tcp", "0", "--baud", "19200", "--address", "9", "--serial", "21050100", "--fault",
                      "every-other"})) {
        std::fprintf(stderr, "brenvolt-sim did not start\n");
        return;
    }
    MqttCollector all(broker.Port(), "brenvolt/#");
    if (!all.Start()) return;
    testsupport::TempDir dir;
    WriteConfig(dir, broker.Port(), "bench-load", {{clean.TcpPort(), "1,5"}, {lossy.TcpPort(), "9"}});
    BridgeProcess bridge;
    if (!bridge.Start(o.program, dir.file("bridge.ini"), dir.file("bridge.log"))) return;
    const auto start = Clock::now();
    // 2 minutes make 120000 ms; the least, 0.1, makes 6 s.
    const auto end = start + std::chrono::milliseconds(static_cast<long long>(o.minutes * 60'000));
    std::vector<Sample> samples;
    int changes = 0;
    // Each tick sleeps before sampling, so the run can end up to 5 s after end.
    for (int tick = 0; Clock::now() < end; ++tick) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // A state change every 10 s keeps the publishing going.
        if (tick % 2 == 0 && clean.Command(changes % 2 == 0 ? "@5 trip 1" : "@5 clear 1") == "ok") ++changes;
        Sample s;
        // A sample that fails to read means the bridge process is gone; its log is printed.
        if (!ReadSample(bridge.Pid(), s)) {
            std::fprintf(stderr, "the bridge ended\n%s", dir.read("bridge.log").c_str());
            return;
        }
        s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        samples.push_back(s);
        // A progress line every 12 ticks, about once a minute.
        if (!o.rows && tick % 12 == 11)
            std::printf("  %6.0f s: CPU %.2f s, RSS %ld kB\n", s.seconds, s.cpuSeconds, s.rssKb);
    }
    bridge.Stop();
    // A rate needs two samples.
    if (samples.size() < 2) return;
    const Sample& a = samples.front();
    const Sample& b = samples.back();
    // Measured from the first sample rather than the start, so the bridge's startup is left out.
    // For example, 0.6 CPU seconds over 115 s give 0.52%.
    const double share = 100.0 * (b.cpuSeconds - a.cpuSeconds) / (b.seconds - a.seconds);
    long peak = 0;
    for (const Sample& s : samples) peak = std::max(peak, s.rssKb);
    const auto messages = all.Messages().size();
    if (o.rows) {
        std::printf("row|Bridge: CPU, 3 controllers, one lossy line|%.2f%% of one core|%.1f min\n", share,
                    (b.seconds - a.seconds) / 60);
        std::printf("row|Bridge: resident memory first/last|%ld / %ld kB|peak %ld kB\n", a.rssKb, b.rssKb, peak);
    } else {
        std::printf("Load over %.1f min: 3 controllers on two lines at 19200 baud, the one at address 9 on a\n"
                    "line that loses every other reply; %d state changes, %zu MQTT messages seen.\n"
                    "  CPU %.2f%% of one core; resident memory first %ld kB, last %ld kB, peak %ld kB (%+ld kB)\n\n",
                    (b.seconds - a.seconds) / 60, changes, messages, share, a.rssKb, b.rssKb, peak,
                    b.rssKb - a.rssKb);
    }
}

}  // namespace

// next() returns the following argument and advances i, or "" at the end. Non-numeric values read
// as 0 and are clamped. Any unknown argument prints the usage and exits with 2.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--rows") o.rows = true;
        else if (a == "--only") o.only = next();
        else if (a == "--max") o.maxControllers = std::max(1, std::atoi(next().c_str()));
        else if (a == "--changes") o.changes = std::max(1, std::atoi(next().c_str()));
        else if (a == "--minutes") o.minutes = std::max(0.1, std::atof(next().c_str()));
        else if (a == "--program") o.program = next();
        else {
            std::fprintf(stderr,
                         "usage: bridge_bench [--rows] [--only capacity|latency|flood|load] [--max N] [--changes K] "
                         "[--minutes M] [--program PATH]\n");
            return 2;
        }
    }
    // Checks both programs and mosquitto before starting anything. In rows mode an n/a row is
    // still printed for the table.
    if (access(o.program.c_str(), X_OK) != 0 || access(SimProcess::Program().c_str(), X_OK) != 0 ||
        !MosquittoBroker::Available()) {
        std::fprintf(stderr, "needs %s, %s and mosquitto (build them first)\n", o.program.c_str(),
                     SimProcess::Program().c_str());
        if (o.rows) std::printf("row|Bridge|n/a|not built\n");
        return 1;
    }
    // One broker serves every part; each part connects with its own client id.
    MosquittoBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "mosquitto: %s\n", broker.Error().c_str());
        return 1;
    }
    // With no --only, all four parts run in this order. flood is the latency run with the command
    // flood.
    if (o.only.empty() || o.only == "capacity") Capacity(o, broker);
    if (o.only.empty() || o.only == "latency") Latency(o, broker, false);
    if (o.only.empty() || o.only == "flood") Latency(o, broker, true);
    if (o.only.empty() || o.only == "load") Load(o, broker);
    return 0;
}
