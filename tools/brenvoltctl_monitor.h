// brenvoltctl's monitor commands (state, watch, settings, set and the six
// commands of the control page) on the monitor's own poll thread.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "journal/journal_recorder.h"
#include "monitor/poll_thread.h"
#include "device/state_model.h"
#include "tools/brenvoltctl_session.h"

namespace tools {

// The poll thread bound to the plain main loop: every report is recorded
// where the commands wait for it.
class MonitorSession final : public CtlSession, public monitor::IPollView {
public:
    MonitorSession(CtlContext& context, std::uint8_t slave);
    ~MonitorSession() override;

    // Starts the thread and waits for the controller's first state.
    // kExitOk, or the failure printed and its exit status.
    int Connect();
    // Waits for a settings block after the first `seen`; the thread reads
    // again in its next cycles when a read fails.
    int WaitSetup(std::size_t seen);
    // One single-register write through the task queue, as a window button
    // does, waiting for its result. `what` names it in a failure.
    int Write(const device::RegisterWrite& write, const std::string& what);
    // Queues a settings re-read, as after the window's settings write.
    void QueueSetupRead();
    void StopThread() override;

    std::uint8_t Slave() const { return slave_; }
    // With --journal: every report is handed to `recorder` as the window
    // does (nullptr: none).
    void Record(journal::JournalRecorder* recorder);

    std::array<std::uint16_t, protocol::kStateRegCount> state{};
    std::size_t stateCount = 0;
    std::array<std::uint16_t, protocol::kSetupRegCount> setup{};
    std::size_t setupCount = 0;
    std::size_t writeResults = 0;
    bool lastWriteOk = false;
    // Run inside the reports, on the main loop (watch prints from them).
    std::function<void()> onState;
    std::function<void(transport::LinkStatus)> onStatus;

    // IPollView
    void ShowStatus(transport::LinkStatus status) override;
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override { RecordNote(status, note); }
    void ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) override;
    void ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount]) override;
    void DeviceLost() override;
    void ShowWriteResult(bool ok, const device::Task& task) override;
    void AddDebugText(const std::string& text) override { RecordText(text); }

private:
    const std::uint8_t slave_;
    journal::JournalRecorder* recorder_ = nullptr;
    std::unique_ptr<monitor::PollThread> thread_;
};

// Runs a monitor command; returns the exit status.
int RunMonitorCommand(CtlContext& ctx);

}  // namespace tools
