// The monitor's worker thread: on top of the shared connection part it polls
// the controller's state every 500 ms, reads its settings once per connection
// and carries out the writes the window queues. Every report reaches the
// window through a synchronised call on IPollView.
#pragma once
#include <cstdint>
#include <string>

#include "transport/link_thread.h"
#include "device/modbus_client.h"
#include "protocol/modbus_frames.h"
#include "protocol/register_map.h"
#include "device/work_queue.h"

namespace monitor {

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
};

class PollThread : public transport::LinkThread {
public:
    static constexpr std::uint32_t kCycleMs = 500;

    PollThread(IPollView* view, const transport::LinkSettings& params, std::uint8_t slaveAdr,
                platform::ISyncDispatcher* dispatcher = nullptr);
    ~PollThread() override;

    // The window's way in: queue a write or a settings re-read. They run in
    // the rest of a poll cycle.
    bool AddWriteTask(std::uint16_t addr, std::uint16_t count, const std::uint16_t* values);
    bool AddReadSetupTask();
    // Any other record, as the window would hand it over (kinds the thread
    // does not know are dropped).
    void PushTask(const device::Task& task);

    const std::uint8_t SlaveAdr;

protected:
    void StartConnection() override {
        SetupRead = 0;
        SetupFailed = false;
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

    IPollView* const view;
    device::ModbusClient client;
    device::Task CurrentTask;
    std::uint16_t StateRegs[protocol::kStateRegCount] = {};
    std::uint16_t SetupRegs[protocol::kSetupRegCount] = {};
    int SetupRead = 0;
    bool SetupFailed = false;  // the last settings read of the work cycle failed
    device::WorkQueue Tasks;
};

}  // namespace monitor
