// What the monitor's poll thread costs while connected and idle: it polls a
// stand-in controller (a separate process, over loopback TCP) every 500 ms
// with no tasks queued; this process's CPU time over the run is printed as a
// share of one core. Usage: poll_idle_bench [seconds]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitor/poll_thread.h"
#include "platform/tick.h"
#include "support/sim_process.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class CountingView : public monitor::IPollView {
public:
    void ShowStatus(int s) override { status = s; }
    void ShowState(const std::uint16_t (&)[modbus::kStateRegCount]) override { ++states; }
    void ShowSetup(const std::uint16_t (&)[modbus::kSetupRegCount]) override {}
    void DeviceLost() override {}
    void ShowWriteResult(bool, const TASK&) override {}
    void AddDebugText(const std::string&) override { ++failures; }
    int status = 0, states = 0, failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    SimProcess controller;
    if (!controller.Start({"--tcp", "0"})) {
        std::fprintf(stderr, "brenvolt-sim did not start (build it first)\n");
        return 1;
    }
    const std::string endpoint = controller.Endpoint();
    SerialPort params;
    params.type = SerialPort::kTcp;
    params.tcpAddress = "127.0.0.1";
    params.tcpPort = static_cast<std::uint16_t>(std::atoi(endpoint.substr(endpoint.find(':') + 1).c_str()));

    platform::SyncQueue queue;
    CountingView view;
    monitor::TFenkThread thread(&view, params, 1, &queue);
    thread.LocalInterface = "127.0.0.1";
    thread.Start();
    if (!queue.ServeUntil([&] { return view.status == TS_CONNECTED; }, 10000)) {
        std::fprintf(stderr, "no connection to %s\n", controller.Line().c_str());
        return 1;
    }
    const int statesBefore = view.states;
    const double cpu0 = CpuSeconds();
    const std::uint32_t t0 = platform::TickCount();
    queue.ServeUntil([] { return false; }, static_cast<std::uint32_t>(seconds) * 1000);
    const double wall = platform::TicksSince(t0) / 1000.0;
    const double cpu = CpuSeconds() - cpu0;
    thread.TerminateAndWait();
    std::printf("poll thread idle against %s for %.1f s: %d polls, %d failures\n", controller.Line().c_str(), wall,
                view.states - statesBefore, view.failures);
    std::printf("CPU %.4f s = %.3f%% of one core (target under 0.5%%)\n", cpu, 100.0 * cpu / wall);
    return 0;
}
