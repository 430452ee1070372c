// The cost of the monitor's Modbus layer (Google Benchmark): a state read
// (function 4, 32 registers) through ModbusClient and the link against the
// stand-in controller over loopback TCP, beside the same request sent and its
// reply read on a plain socket, which is the controller's own reply time; and
// the pure steps of a read on their own. Usage: modbus_bench [--rows]
// [Google Benchmark options]; with --rows it prints only the line bench/run
// puts into its table.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/comtcp.h"
#include "modbus/client.h"
#include "modbus/frames.h"
#include "platform/socket.h"
#include "sim/simulator.h"

namespace {

constexpr std::uint16_t kStateRegs = 32;

// Two controllers, one for each way of reaching it (a gateway serves one
// connection at a time), set up once for the whole run.
struct Setup {
    Setup() {
        sim::SimulatorConfig config;
        config.kind = sim::SimulatorConfig::Kind::kTcp;
        forClient = std::make_unique<sim::Simulator>(config);
        forRaw = std::make_unique<sim::Simulator>(config);
        if (!forClient->Start() || !forRaw->Start()) return;
        link = std::make_unique<COMTCP>("127.0.0.1", forClient->TcpPort());
        link->localInterface = "127.0.0.1";
        link->timeout = 1000;
        link->Open();
        for (int i = 0; i < 2000 && !link->IsOpen(); ++i) usleep(1000);
        client = std::make_unique<ModbusClient>(link.get(), 1, [](const std::string&) {});
        int error = 0;
        raw = platform::OpenTcpSocket(error);
        // The link sends a request in one piece; so does this socket.
        const int on = 1;
        setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        platform::StartConnect(raw, {platform::kLoopbackHost, forRaw->TcpPort()}, error);
        pollfd p{raw, POLLOUT, 0};
        ok = ::poll(&p, 1, 2000) == 1 && link->IsOpen();
    }
    ~Setup() {
        int error = 0;
        if (raw != platform::kNoSocket) platform::CloseSocket(raw, error);
        client.reset();
        link.reset();
    }
    bool ok = false;
    std::unique_ptr<sim::Simulator> forClient, forRaw;
    std::unique_ptr<COMTCP> link;
    std::unique_ptr<ModbusClient> client;
    platform::SocketHandle raw = platform::kNoSocket;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_StateReadThroughClient(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) return state.SkipWithError("no stand-in controller");
    std::uint16_t regs[kStateRegs];
    for (auto _ : state) {
        if (!s.client->ReadRegisters(modbus::kReadInputRegisters, 0, kStateRegs, regs))
            return state.SkipWithError("a state read failed");
        benchmark::DoNotOptimize(regs);
    }
}

void BM_StateReadPlainSocket(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) return state.SkipWithError("no stand-in controller");
    std::uint8_t request[modbus::kReadRequestLength];
    modbus::BuildReadRequest(1, modbus::kReadInputRegisters, 0, kStateRegs, request);
    std::uint8_t reply[modbus::kMaxReplyLength];
    const std::size_t want = modbus::ReadReplyLength(kStateRegs);
    for (auto _ : state) {
        int error = 0;
        if (platform::SendSocket(s.raw, request, sizeof request, error) != static_cast<long>(sizeof request))
            return state.SkipWithError("send failed");
        std::size_t got = 0;
        while (got < want) {
            pollfd p{s.raw, POLLIN, 0};
            if (::poll(&p, 1, 2000) != 1) return state.SkipWithError("no reply");
            const long n = platform::ReceiveSocket(s.raw, reply + got, want - got, error);
            if (n <= 0) return state.SkipWithError("connection lost");
            got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(reply);
    }
}

// The pure part of a read: request, CRC and the reply's check and decoding.
void BM_StateReadFrames(benchmark::State& state) {
    std::uint8_t request[modbus::kReadRequestLength];
    std::uint16_t values[kStateRegs];
    for (std::uint16_t i = 0; i < kStateRegs; ++i) values[i] = static_cast<std::uint16_t>(i * 1031);
    std::uint8_t reply[modbus::kMaxReplyLength];
    modbus::BuildReadReply(1, modbus::kReadInputRegisters, values, reply);
    std::uint16_t regs[kStateRegs];
    for (auto _ : state) {
        modbus::BuildReadRequest(1, modbus::kReadInputRegisters, 0, kStateRegs, request);
        benchmark::DoNotOptimize(TakeReadReply(reply, request, kStateRegs, regs));
    }
}

BENCHMARK(BM_StateReadThroughClient)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StateReadPlainSocket)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StateReadFrames)->Unit(benchmark::kNanosecond);

// Keeps the medians (in microseconds) and passes everything on to the
// console unless only the table's line is wanted.
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(bool quiet) : quiet_(quiet) {}
    bool ReportContext(const Context& context) override { return quiet_ || ConsoleReporter::ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) errors[run.run_name.function_name] = run.error_message;
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        if (!quiet_) ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
    std::map<std::string, std::string> errors;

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

    const auto client = collector.medians.find("BM_StateReadThroughClient");
    const auto raw = collector.medians.find("BM_StateReadPlainSocket");
    if (client == collector.medians.end() || raw == collector.medians.end()) {
        if (rows) std::printf("row|Modbus state read over the controller's reply time|n/a|the reads failed\n");
        return 1;
    }
    if (rows)
        std::printf("row|Modbus state read over the controller's reply time|+%.1f us (median)|ModbusClient %.1f us, "
                    "plain socket %.1f us, loopback TCP\n",
                    client->second - raw->second, client->second, raw->second);
    else
        std::printf("\nstate read overhead over the controller's reply time: %.1f us (median)\n",
                    client->second - raw->second);
    return 0;
}
