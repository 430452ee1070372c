// The monitor's worker thread: on top of the shared connection part it polls
// the controller's state every 500 ms, reads its settings once per connection
// and carries out the writes the window queues. Every report reaches the
// window through a synchronised call on IPollView.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "transport/link_thread.h"
#include "device/bus_scan.h"
#include "device/lost_counter.h"
#include "device/modbus_client.h"
#include "device/poll_cycle.h"
#include "protocol/modbus_frames.h"
#include "protocol/register_map.h"
#include "device/work_queue.h"

namespace monitor {

// One controller of the line as its last poll left it.
struct LineUnitReport {
    std::uint8_t address = 0;
    bool online = false;      // answers, by the lost rule
    bool lost = false;        // taken as lost: what is known is its last word
    bool stateKnown = false;  // `state` holds a read of this connection
    bool setupKnown = false;  // `setup` (the serial number) too
    std::array<std::uint16_t, protocol::kStateRegCount> state{};
    std::array<std::uint16_t, protocol::kSetupRegCount> setup{};
    std::uint32_t Serial() const {
        return setupKnown ? std::uint32_t{setup[protocol::SerNumHi]} << 16 | setup[protocol::SerNumLo] : 0;
    }
};

// What the window shows. Every call runs on the main thread while the poll
// thread waits; the window copies what it keeps.
class IPollView {
public:
    virtual ~IPollView() = default;
    virtual void ShowStatus(transport::LinkStatus status) = 0;
    // Follows the status text: the device and why it did not open, when the
    // next attempt is; empty clears it (see LinkThread::ShowStatusNote).
    virtual void ShowStatusNote(transport::LinkStatus /*status*/, const std::string& /*note*/) {}
    virtual void ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) = 0;
    virtual void ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount]) = 0;
    virtual void DeviceLost() = 0;
    virtual void ShowWriteResult(bool ok, const device::Task& task) = 0;
    virtual void AddDebugText(const std::string& text) = 0;
    // The line: each controller after each of its polls that changed what is
    // known of it (the one shown too, after ShowState).
    virtual void ShowLineUnit(const LineUnitReport& /*unit*/) {}
    // The scan of the line: the address it asks next, and its end with what
    // answered (`cancelled`: stopped by CancelScan, or the link went).
    virtual void ShowScanProgress(int /*address*/) {}
    virtual void ShowScanEnd(bool /*cancelled*/, const std::vector<device::ScanFound>& /*found*/) {}
};

class PollThread : public transport::LinkThread {
public:
    static constexpr std::uint32_t kCycleMs = 500;

    // Scanned addresses.
    static constexpr int kScanFirst = 1;
    static constexpr int kScanLast = 247;

    // `line`: the controllers polled in the cycle besides `slaveAdr`, the one
    // shown (empty: that one alone).
    PollThread(IPollView* view, const transport::LinkSettings& params, std::uint8_t slaveAdr,
                platform::ISyncDispatcher* dispatcher = nullptr, std::vector<std::uint8_t> line = {});
    ~PollThread() override;

    // The window's way in: queue a write or a settings re-read. They run in
    // the rest of a poll cycle.
    bool AddWriteTask(std::uint16_t addr, std::uint16_t count, const std::uint16_t* values);
    bool AddReadSetupTask();
    // Any other record, as the window would hand it over (kinds the thread
    // does not know are dropped).
    void PushTask(const device::Task& task);
    // A single-register write to another controller of the line (the alarm
    // stopped where it is); run before the shown one's tasks, a failure told
    // in the debug texts.
    void AddWriteFor(std::uint8_t address, std::uint16_t reg, std::uint16_t value);

    // Any thread, taken at the next cycle without stopping the poll: another
    // controller of the line becomes the one shown (its settings are read
    // anew), and the line gets other controllers.
    void ShowAddress(std::uint8_t address);
    void SetLine(const std::vector<std::uint8_t>& line);
    // The scan of the line, asked between the polls (so an alarm anywhere on
    // the line is still read every cycle); a second start while one runs is
    // ignored. `first`..`last`: the addresses asked.
    void StartScan(int first = kScanFirst, int last = kScanLast);
    void CancelScan() { scanCancel_ = true; }
    bool Scanning() const { return scanning_.load(); }

    // The controller shown.
    std::atomic<std::uint8_t> slaveAdr;

protected:
    void StartConnection() override {
        setupRead_ = 0;
        setupFailed_ = false;
        mainLost_.Reset();
        cycle_.Reset();
        for (auto& [address, unit] : units_) unit = LineUnitReport{address};
    }
    void Work() override;
    void ShowStatus(transport::LinkStatus status) override;
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override;
    void ShowDebugText(const std::string& text) override;

private:
    bool ReadState();
    bool ReadSetup();
    // The settings read of the work cycle.
    void TrySetup();
    void DoTasks();
    void DoWriteTask();
    void TakeDeviceAsLost();
    // One cycle's read of the controller shown, and of another one.
    void PollShown();
    void PollOther(std::uint8_t address);
    void Report(const LineUnitReport& unit);
    // A new controller shown or a new line, asked for by the window.
    void TakeRequests();
    // The scan's share of a cycle that began at `t0`.
    void ScanStep(std::uint32_t t0);

    IPollView* const view_;
    device::ModbusClient client_;
    device::Task currentTask_;
    std::uint16_t stateRegs_[protocol::kStateRegCount] = {};
    std::uint16_t setupRegs_[protocol::kSetupRegCount] = {};
    int setupRead_ = 0;
    bool setupFailed_ = false;  // the last settings read of the work cycle failed
    device::WorkQueue tasks_;
    device::LostCounter mainLost_;
    device::PollCycle cycle_;
    std::map<std::uint8_t, LineUnitReport> units_;  // poll thread only

    std::mutex requestMutex_;
    std::uint8_t requestedMain_ = 0;             // 0: none
    std::vector<std::uint8_t> requestedLine_;
    struct OtherWrite {
        std::uint8_t address;
        std::uint16_t reg;
        std::uint16_t value;
    };
    std::vector<OtherWrite> otherWrites_;  // under requestMutex
    bool lineRequested_ = false;

    std::atomic<bool> scanRequested_{false};
    std::atomic<bool> scanning_{false};
    std::atomic<bool> scanCancel_{false};
    std::atomic<int> scanFirst_{kScanFirst};
    std::atomic<int> scanLast_{kScanLast};
    bool scanActive_ = false;  // poll thread only: the request has been taken
    int scanNext_ = kScanFirst;
    std::vector<device::ScanFound> scanFound_;
};

}  // namespace monitor
