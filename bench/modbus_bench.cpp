// The cost of the monitor's Modbus layer (Google Benchmark): a state read
// (function 4, 32 registers) through ModbusClient and the link against the
// stand-in controller over loopback TCP, beside the same request sent and
// its reply read with the bare transport calls on the same connection, which
// is the controller's own reply time; and the pure steps of a read on their
// own. Usage: modbus_bench [--rows]
// [Google Benchmark options]; with --rows it prints only the line bench/run
// puts into its table.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transport/device_link.h"
#include "transport/tcp_client.h"
#include "device/modbus_client.h"
#include "protocol/modbus_frames.h"
#include "sim/simulator.h"

namespace {

constexpr std::uint16_t kStateRegs = 32;

// The controller and the link to it, set up once for the whole run.
struct Setup {
    Setup() {
        sim::SimulatorConfig config;
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        controller = std::make_unique<sim::Simulator>(config);
        if (!controller->Start()) return;
        link = std::make_unique<transport::DeviceLink>("127.0.0.1", controller->TcpPort());
        link->localInterface = "127.0.0.1";
        link->timeout = 1000;
        link->Open();
        for (int i = 0; i < 2000 && !link->IsOpen(); ++i) usleep(1000);
        client = std::make_unique<device::ModbusClient>(link.get(), 1, [](const std::string&) {});
        ok = link->IsOpen();
    }
    ~Setup() {
        client.reset();
        link.reset();
    }
    bool ok = false;
    std::unique_ptr<sim::Simulator> controller;
    std::unique_ptr<transport::DeviceLink> link;
    std::unique_ptr<device::ModbusClient> client;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// One state read on the same connection with the bare transport calls: the
// request sent, the whole reply read, nothing checked or logged.
bool BareStateRead(transport::TcpClient& tcp) {
    std::uint8_t request[protocol::kReadRequestLength];
    protocol::BuildReadRequest(1, protocol::kReadInputRegisters, 0, kStateRegs, request);
    std::uint8_t reply[protocol::kMaxReplyLength];
    const std::size_t want = protocol::ReadReplyLength(kStateRegs);
    if (!tcp.Send(request, sizeof request)) return false;
    while (tcp.Available() < want)
        if (!tcp.Select(true, false, false, 2000)) return false;
    if (!tcp.Receive(reply, want)) return false;
    benchmark::DoNotOptimize(reply);
    return true;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double ThreadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Reads through the client and with the bare transport calls take turns in
// batches on the same connection, so both meet the same load.
// The wall time of a read depends mostly on how soon the controller's thread
// runs, which a busy machine spreads widely; the CPU time this thread spends
// on it does not, so the overhead is given in CPU time. Counters are
// medians, in microseconds.
void BM_StateReadClientAndBareTransport(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) return state.SkipWithError("no stand-in controller");
    using Clock = std::chrono::steady_clock;
    std::vector<double> clientWall, bareWall, clientCpu, bareCpu;
    std::uint16_t regs[kStateRegs];
    constexpr int kBatch = 100;
    int turn = 0;
    for (auto _ : state) {
        const bool viaClient = (turn++ / kBatch) % 2 == 0;
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuMicroseconds();
        if (viaClient && !s.client->ReadRegisters(protocol::kReadInputRegisters, 0, kStateRegs, regs))
            return state.SkipWithError("a state read through the client failed");
        if (!viaClient && !BareStateRead(*s.link->tcp))
            return state.SkipWithError("a state read with the bare transport failed");
        const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        const double cpu = ThreadCpuMicroseconds() - c0;
        (viaClient ? clientWall : bareWall).push_back(wall);
        (viaClient ? clientCpu : bareCpu).push_back(cpu);
    }
    state.counters["client_us"] = Median(clientWall);
    state.counters["bare_us"] = Median(bareWall);
    state.counters["client_cpu_us"] = Median(clientCpu);
    state.counters["bare_cpu_us"] = Median(bareCpu);
}

// The pure part of a read: request, CRC and the reply's check and decoding.
void BM_StateReadFrames(benchmark::State& state) {
    std::uint8_t request[protocol::kReadRequestLength];
    std::uint16_t values[kStateRegs];
    for (std::uint16_t i = 0; i < kStateRegs; ++i) values[i] = static_cast<std::uint16_t>(i * 1031);
    std::uint8_t reply[protocol::kMaxReplyLength];
    protocol::BuildReadReply(1, protocol::kReadInputRegisters, values, reply);
    std::uint16_t regs[kStateRegs];
    for (auto _ : state) {
        protocol::BuildReadRequest(1, protocol::kReadInputRegisters, 0, kStateRegs, request);
        benchmark::DoNotOptimize(device::TakeReadReply(reply, request, kStateRegs, regs));
    }
}

BENCHMARK(BM_StateReadClientAndBareTransport)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_StateReadFrames)->Unit(benchmark::kNanosecond);

// Keeps the paired read's counters and passes everything on to the
// console unless only the table's line is wanted.
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(bool quiet) : quiet_(quiet) {}
    bool ReportContext(const Context& context) override { return quiet_ || ConsoleReporter::ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_name.function_name != "BM_StateReadClientAndBareTransport") continue;
            for (const auto& [name, counter] : run.counters) paired[name] = counter.value;
        }
        if (!quiet_) ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> paired;

private:
    bool quiet_;
};

}  // namespace

int main(int argc, char** argv) {
    bool rows = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0) rows = true;
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Collector collector(rows);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    if (collector.paired.size() < 4) {
        if (rows) std::printf("row|Modbus state read over the controller's reply time|n/a|the reads failed\n");
        return 1;
    }
    const double overhead = collector.paired["client_cpu_us"] - collector.paired["bare_cpu_us"];
    if (rows)
        std::printf("row|Modbus state read over the controller's reply time|+%.1f us CPU a read (median)|wall "
                    "(median): ModbusClient %.1f us, bare transport %.1f us; loopback TCP\n",
                    overhead, collector.paired["client_us"], collector.paired["bare_us"]);
    else
        std::printf("\nstate read overhead over the controller's reply time: %.1f us of CPU (median)\n", overhead);
    return 0;
}
