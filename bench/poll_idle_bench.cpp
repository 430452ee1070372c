// What the worker threads cost while connected and idle: the monitor's poll
// thread polls a stand-in controller every 500 ms with no tasks queued, and
// the updater's thread pings or identifies its boot loader every 500 ms with
// no request pending. The controller is a separate process (over loopback
// TCP), so this process's CPU time over the run is the thread's (and the
// little its reports cost the waiting main thread), printed as a share of
// one core. Usage: poll_idle_bench [seconds] [--rows]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "monitor/poll_thread.h"
#include "platform/tick.h"
#include "support/sim_process.h"
#include "updater/updater_thread.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class CountingView : public monitor::IPollView {
public:
    void ShowStatus(transport::LinkStatus s) override { status = s; }
    void ShowState(const std::uint16_t (&)[protocol::kStateRegCount]) override { ++polls; }
    void ShowSetup(const std::uint16_t (&)[protocol::kSetupRegCount]) override {}
    void DeviceLost() override {}
    void ShowWriteResult(bool, const device::Task&) override {}
    void AddDebugText(const std::string&) override { ++failures; }
    transport::LinkStatus status = transport::LinkStatus::kNone;
    int polls = 0, failures = 0;
};

class CountingUpdaterView : public updater::IUpdaterView {
public:
    void ShowStatus(transport::LinkStatus s) override { status = s; }
    void ShowInfo(bool, const protocol::DeviceRecord&) override { ++polls; }
    void DeviceLost() override {}
    void StartProgress(const std::string&, int) override {}
    void SetProgress(int) override {}
    void ShowResult(const std::string&, bool) override {}
    void AddDebugText(const std::string&) override { ++failures; }
    transport::LinkStatus status = transport::LinkStatus::kNone;
    int polls = 0, failures = 0;
};

struct Idle {
    bool ok = false;
    double wall = 0, cpu = 0;
    int polls = 0, failures = 0;
};

// Starts the thread that `start` makes, waits until `connected`, then
// measures `seconds` of idle time.
template <class View, class Thread>
Idle Measure(const std::vector<std::string>& simArgs, int seconds) {
    Idle result;
    SimProcess controller;
    if (!controller.Start(simArgs)) {
        std::fprintf(stderr, "brenvolt-sim did not start (build it first)\n");
        return result;
    }
    transport::LinkSettings params;
    params.type = transport::LinkSettings::kTcp;
    params.tcpAddress = "127.0.0.1";
    params.tcpPort = controller.TcpPort();

    platform::SyncQueue queue;
    View view;
    Thread thread(&view, params, &queue);
    thread.localInterface = "127.0.0.1";
    thread.Start();
    if (!queue.ServeUntil([&] { return view.status == transport::LinkStatus::kConnected && view.polls > 1; }, 10000)) {
        std::fprintf(stderr, "no connection to %s\n", controller.Line().c_str());
        thread.TerminateAndWait();
        return result;
    }
    const int pollsBefore = view.polls;
    const double cpu0 = CpuSeconds();
    const std::uint32_t t0 = platform::TickCount();
    queue.ServeUntil([] { return false; }, static_cast<std::uint32_t>(seconds) * 1000);
    result.wall = platform::TicksSince(t0) / 1000.0;
    result.cpu = CpuSeconds() - cpu0;
    thread.TerminateAndWait();
    result.polls = view.polls - pollsBefore;
    result.failures = view.failures;
    result.ok = true;
    return result;
}

// The monitor's thread takes the slave address as well.
class MonitorThread : public monitor::PollThread {
public:
    MonitorThread(monitor::IPollView* view, const transport::LinkSettings& params, platform::ISyncDispatcher* queue)
        : monitor::PollThread(view, params, 1, queue) {}
};

void Report(bool rows, const char* name, const char* what, const Idle& idle) {
    const double share = idle.wall > 0 ? 100.0 * idle.cpu / idle.wall : 0;
    if (!idle.ok) {
        if (rows) std::printf("row|Idle CPU, %s|n/a|did not connect\n", name);
        return;
    }
    if (rows) {
        std::printf("row|Idle CPU, %s, connected|%.3f%% of one core|%d %s in %.0f s, %d failures\n", name, share,
                    idle.polls, what, idle.wall, idle.failures);
    } else {
        std::printf("%s idle for %.1f s: %d %s, %d failures\n", name, idle.wall, idle.polls, what, idle.failures);
        std::printf("CPU %.4f s = %.3f%% of one core (target under 0.5%%)\n", idle.cpu, share);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    bool rows = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rows") rows = true;
        else seconds = std::max(1, std::atoi(argv[i]));
    }
    const Idle monitorIdle = Measure<CountingView, MonitorThread>({"--tcp", "0"}, seconds);
    Report(rows, "monitor poll thread", "polls", monitorIdle);
    const Idle updaterIdle = Measure<CountingUpdaterView, updater::UpdaterThread>({"--tcp", "0", "--boot"}, seconds);
    Report(rows, "updater thread", "identifications", updaterIdle);
    return monitorIdle.ok && updaterIdle.ok ? 0 : 1;
}
