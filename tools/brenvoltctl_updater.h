// brenvoltctl's boot-loader commands (restart, boot-info, app-sum, start-app,
// flash) on the updater's own worker thread, with the updater's image
// preparation and its board and version questions.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "tools/brenvoltctl_format.h"
#include "firmware/update_plan.h"
#include "tools/brenvoltctl_session.h"
#include "updater/updater_thread.h"

namespace tools {

// Draws the flash progress on standard error (flash of one controller and of
// several alike).
class ProgressDisplay {
public:
    explicit ProgressDisplay(CtlConsole& console) : console_(console) {}
    void Start(const std::string& text, int maximum) {
        maximum_ = maximum;
        step_ = -1;
        console_.err << text << '\n';
        Show(0);
    }
    void Show(int position) {
        if (position < 0) {
            if (console_.progressInPlace) console_.err << '\n';
            console_.err.flush();
            return;
        }
        if (console_.progressInPlace) {
            console_.err << '\r' << ProgressBar(position, maximum_);
        } else {
            // A file or a pipe gets one line per tenth, not a line per block.
            const int step = maximum_ > 0 ? static_cast<int>(10LL * position / maximum_) : 0;
            if (step == step_) return;
            step_ = step;
            console_.err << ProgressBar(position, maximum_) << '\n';
        }
        console_.err.flush();
    }

private:
    CtlConsole& console_;
    int maximum_ = 0;
    int step_ = -1;
};

// The updater thread bound to the plain main loop.
class UpdaterSession final : public CtlSession, public updater::IUpdaterView {
public:
    explicit UpdaterSession(CtlContext& context);
    ~UpdaterSession() override;

    // Starts the thread and waits for the link; with `bootLoader`, also for
    // the boot loader to answer a ping. kExitOk, or the failure printed.
    int Connect(bool bootLoader);
    // Waits for the next device record.
    int WaitInfo();
    // Waits for the next result of a request, within `limitMs`, giving way to
    // Ctrl-C.
    End WaitResult(std::uint32_t limitMs);
    void StopThread() override;
    updater::UpdaterThread& Thread() { return *thread_; }

    // What the thread reported.
    protocol::DeviceRecord info{};
    std::size_t infoCount = 0;
    std::size_t resultCount = 0;
    std::string result;        // the last result text
    bool resultOk = false;     // OpResult behind it
    std::int32_t appSum = -1;  // AppSum behind it
    std::size_t restartCount = 0;
    bool restartOk = false;
    std::function<void(const std::string&, int)> onStartProgress;
    std::function<void(int)> onProgress;

    // IUpdaterView
    void ShowStatus(transport::LinkStatus status) override { RecordStatus(status); }
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override { RecordNote(status, note); }
    void ShowInfo(bool ok, const protocol::DeviceRecord& record) override;
    void DeviceLost() override {}
    void StartProgress(const std::string& text, int maximum) override;
    void SetProgress(int position) override;
    void ShowResult(const std::string& text, bool ok) override;
    void AddDebugText(const std::string& text) override { RecordText(text); }
    void ShowRestartResult(bool ok) override;

private:
    std::unique_ptr<updater::UpdaterThread> thread_;
};

// The update plan of flash FILE, the file named by its full path. An image
// that can never be written is refused here (plan.Error), before the line
// is touched.
firmware::UpdatePlan PlanFlash(const CtlContext& ctx);

// Runs a boot-loader command; returns the exit status.
int RunUpdaterCommand(CtlContext& ctx);

}  // namespace tools
