// One line of the bridge: a worker thread on the shared connection part that
// polls the line's controllers in turn, each every 500 ms (the cycle
// stretches when their reads do not fit), and carries out the commands queued
// for them between the reads: one command before each read, the rest in what
// is left of the cycle, so that no burst of commands keeps a leak elsewhere on
// the line from being read. Each controller's queue is small: a newer command
// of a kind replaces one of that kind not yet sent, and a full queue refuses.
// A controller that stops answering costs only its own time-outs: taken as
// offline by the rule of device::PollCycle (the monitor's poll cycle too), it
// is only probed now and then, so the others keep their cycle. A job that
// needs the whole line (a firmware update) runs on the same thread, and the
// poll of every controller of the line waits until it ends.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/bridge_config.h"
#include "bridge/commands.h"
#include "transport/link_thread.h"
#include "device/poll_cycle.h"
#include "device/state_model.h"

namespace bridge {

// What a line tells the bridge, from the line's own thread.
class ILineReports {
public:
    virtual ~ILineReports() = default;
    // The controller's settings block, read at first contact and after a
    // settings write.
    virtual void SetupRead(std::size_t line, std::uint8_t address, device::SetupBlock setup) = 0;
    // A state read; `setup` is the last settings block read. `commandFresh`:
    // that block was read after every valve travel under way began and after
    // the last change of the alarm relay, so its valve command is the one the
    // controller acts on.
    virtual void StateRead(std::size_t line, std::uint8_t address, device::StateBlock state,
                           device::SetupBlock setup, bool commandFresh) = 0;
    // The controller answers again, or has stopped answering (also once for
    // one that has not answered since the line opened).
    virtual void Availability(std::size_t line, std::uint8_t address, bool online) = 0;
    // A read that got no valid reply; `badReply`: one came, but with a wrong
    // CRC or cut short.
    virtual void ReadMissed(std::size_t line, std::uint8_t address, bool badReply) = 0;
    virtual void WriteDone(std::size_t line, std::uint8_t address, bool ok, const device::RegisterWrite& write) = 0;
    // The link's status and its note (StatusText), and the link's own texts.
    virtual void LineStatus(std::size_t line, transport::LinkStatus status, const std::string& note) = 0;
    virtual void LineText(std::size_t line, const std::string& text) = 0;
};

class LinePoller final : public transport::LinkThread {
public:
    static constexpr std::uint32_t kCycleMs = device::PollCycle::kCycleMs;
    // How often an offline controller is asked whether it is back.
    static constexpr std::uint32_t kProbeMs = device::PollCycle::kProbeMs;
    // Commands waiting per controller.
    static constexpr std::size_t kQueueLimit = 4;

    LinePoller(std::size_t index, const LineConfig& line, ILineReports* reports);
    ~LinePoller() override;

    // A job that needs the whole line (a firmware update: the boot loader's
    // frames carry no address, and its controller answers no poll):
    // handed the link on the line's thread, and `stopping` to end early.
    // True when it took its controller out of its application.
    using ExclusiveJob = std::function<bool(transport::DeviceLink& link, const std::function<bool()>& stopping)>;
    // Any thread: runs `job` before the line's next read; the poll of every
    // controller of the line waits until it returns. A controller the job
    // took out of its application is then read afresh (its serial number
    // and settings too), as one that has just come back. False while
    // another job waits or runs, or for an address not on the line.
    bool RunExclusive(std::uint8_t address, ExclusiveJob job);

    enum class Queued { kAdded, kReplaced, kFull, kNoSuchAddress };
    // Any thread: queues `plan` for the controller at `address`, in place of
    // a command of the same `kind` not yet sent.
    Queued Queue(std::uint8_t address, const std::string& kind, const CommandPlan& plan);

    const std::size_t index;

protected:
    void StartConnection() override;
    void Work() override;
    void ShowStatus(transport::LinkStatus status) override;
    void ShowStatusNote(transport::LinkStatus status, const std::string& note) override;
    void ShowDebugText(const std::string& text) override;

private:
    struct Command {
        std::string kind;
        CommandPlan plan;
    };
    struct Slot {
        std::uint8_t address = 1;
        bool setupKnown = false;
        bool stateKnown = false;
        bool commandFresh = false;
        std::uint16_t state[protocol::kStateRegCount] = {};
        std::uint16_t setup[protocol::kSetupRegCount] = {};
        std::deque<Command> commands;  // under `queueMutex`
    };

    Slot* Find(std::uint8_t address);
    void Poll(Slot& slot);
    void Failed(Slot& slot, bool badReply);
    // `badReply`, when given: a reply came but was not sound.
    bool ReadSetup(Slot& slot, bool* badReply = nullptr);
    // The next queued command, the controllers taken in turn; false when
    // none waits.
    bool RunOneCommand();
    void Run(Slot& slot, const CommandPlan& plan);
    void DropCommands(Slot& slot);
    void TakeAllOffline();
    // The waiting exclusive job, if any; true when one ran.
    bool RunExclusiveJob();

    ILineReports* const reports_;
    std::vector<std::unique_ptr<Slot>> slots_;
    // Which controllers are read in a cycle, and which are online or lost;
    // poll thread only.
    device::PollCycle cycle_;
    std::mutex queueMutex_;
    std::size_t nextCommandSlot_ = 0;  // poll thread only
    // Under `queueMutex`; `exclusiveBusy` from the queuing to the job's end.
    ExclusiveJob exclusiveJob_;
    std::uint8_t exclusiveAddress_ = 0;
    bool exclusiveBusy_ = false;
};

}  // namespace bridge
