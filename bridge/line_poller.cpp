#include "bridge/line_poller.h"

#include <algorithm>
#include <iterator>

#include "device/modbus_client.h"
#include "protocol/modbus_frames.h"
#include "platform/tick.h"

namespace bridge {

namespace {

std::vector<std::uint8_t> Addresses(const LineConfig& line) {
    std::vector<std::uint8_t> addresses;
    for (const ControllerConfig& c : line.controllers) addresses.push_back(c.address);
    return addresses;
}

// A valve that sets off, or the alarm relay switching: the controller may act
// on its own (a leak, its button), so its command register is read again.
bool MotionBegan(const std::uint16_t* before, const std::uint16_t* now) {
    for (const std::uint16_t reg : {protocol::Valve1State, protocol::Valve2State})
        if (before[reg] != protocol::kValveUnknown && now[reg] == protocol::kValveUnknown) return true;
    return ((before[protocol::Inputs] ^ now[protocol::Inputs]) & protocol::kAlarmRelay) != 0;
}

}  // namespace

LinePoller::LinePoller(std::size_t index, const LineConfig& line, ILineReports* r)
    : transport::LinkThread(line.port, "brenvolt-bridge.log", transport::DeviceLink::ReplyCheck::None, nullptr),
      index(index),
      reports_(r),
      cycle_(Addresses(line), device::kLostAfterFailures, kProbeMs) {
    keepTrying = true;
    for (const ControllerConfig& c : line.controllers) {
        auto slot = std::make_unique<Slot>();
        slot->address = c.address;
        slots_.push_back(std::move(slot));
    }
}

LinePoller::~LinePoller() { TerminateAndWait(); }

LinePoller::Queued LinePoller::Queue(std::uint8_t address, const std::string& kind, const CommandPlan& plan) {
    for (const auto& slot : slots_) {
        if (slot->address != address) continue;
        Queued result = Queued::kAdded;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            auto& queue = slot->commands;
            // The newer one goes last: it comes after the others sent since.
            const auto same = std::find_if(queue.begin(), queue.end(), [&](const Command& c) { return c.kind == kind; });
            if (same != queue.end()) {
                queue.erase(same);
                result = Queued::kReplaced;
            } else if (queue.size() >= kQueueLimit) {
                return Queued::kFull;
            }
            queue.push_back({kind, plan});
        }
        Wake();
        return result;
    }
    return Queued::kNoSuchAddress;
}

bool LinePoller::RunExclusive(std::uint8_t address, ExclusiveJob job) {
    const bool onLine = std::any_of(slots_.begin(), slots_.end(), [&](const auto& s) { return s->address == address; });
    if (!onLine || !job) return false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (exclusiveBusy_) return false;
        exclusiveBusy_ = true;
        exclusiveJob_ = std::move(job);
        exclusiveAddress_ = address;
    }
    Wake();
    return true;
}

bool LinePoller::RunExclusiveJob() {
    if (!LinkOpen()) return false;
    ExclusiveJob job;
    std::uint8_t address = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!exclusiveJob_) return false;
        job = std::move(exclusiveJob_);
        exclusiveJob_ = nullptr;
        address = exclusiveAddress_;
    }
    const bool restarted = job(*link_, [this] { return Terminated(); });
    for (const auto& slot : slots_) {
        if (!restarted || slot->address != address) continue;
        // Whatever it runs now is read anew; a controller left in its boot
        // loader goes offline by the usual count of unanswered reads.
        slot->setupKnown = false;
        slot->stateKnown = false;
        cycle_.Reset(address);
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    exclusiveBusy_ = false;
    return true;
}

void LinePoller::DropCommands(Slot& slot) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    slot.commands.clear();
}

void LinePoller::ShowStatus(transport::LinkStatus status) { reports_->LineStatus(index, status, ""); }

void LinePoller::ShowStatusNote(transport::LinkStatus status, const std::string& note) { reports_->LineStatus(index, status, note); }

void LinePoller::ShowDebugText(const std::string& text) { reports_->LineText(index, text); }

void LinePoller::StartConnection() { cycle_.Reset(); }

LinePoller::Slot* LinePoller::Find(std::uint8_t address) {
    for (const auto& slot : slots_)
        if (slot->address == address) return slot.get();
    return nullptr;
}

bool LinePoller::ReadSetup(Slot& slot, bool* badReply) {
    device::ModbusClient client(link_.get(), slot.address, nullptr);
    if (!client.ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, slot.setup)) {
        if (badReply) *badReply = client.badReply;
        return false;
    }
    slot.setupKnown = true;
    slot.commandFresh = true;
    reports_->SetupRead(index, slot.address, slot.setup);
    return true;
}

void LinePoller::Failed(Slot& slot, bool badReply) {
    reports_->ReadMissed(index, slot.address, badReply);
    // Said once: when it stops answering, or when it has not answered at all
    // since the line opened.
    if (cycle_.Failed(slot.address) != device::PollCycle::Change::kLost) return;
    // It may come back as another controller: its serial number is read anew.
    slot.setupKnown = false;
    slot.stateKnown = false;
    DropCommands(slot);
    reports_->Availability(index, slot.address, false);
}

void LinePoller::Poll(Slot& slot) {
    bool bad = false;
    if (!slot.setupKnown && !ReadSetup(slot, &bad)) return Failed(slot, bad);
    device::ModbusClient client(link_.get(), slot.address, nullptr);
    std::uint16_t before[protocol::kStateRegCount];
    std::copy(std::begin(slot.state), std::end(slot.state), before);
    if (!client.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, slot.state))
        return Failed(slot, client.badReply);
    const bool back = cycle_.Answered(slot.address) == device::PollCycle::Change::kBack;
    if (slot.stateKnown && MotionBegan(before, slot.state) && !ReadSetup(slot)) slot.commandFresh = false;
    slot.stateKnown = true;
    if (back) reports_->Availability(index, slot.address, true);
    reports_->StateRead(index, slot.address, slot.state, slot.setup, slot.commandFresh);
}

void LinePoller::Run(Slot& slot, const CommandPlan& plan) {
    for (const device::RegisterWrite& w : plan.writes) {
        if (Terminated()) return;
        device::ModbusClient client(link_.get(), slot.address, nullptr);
        client.WriteRegister(w.reg, w.value);
        reports_->WriteDone(index, slot.address, client.opResult, w);
    }
    if (plan.rereadSetup && !Terminated()) ReadSetup(slot);
}

bool LinePoller::RunOneCommand() {
    Slot* slot = nullptr;
    CommandPlan plan;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (std::size_t n = 0; n < slots_.size() && !slot; ++n) {
            Slot& candidate = *slots_[(nextCommandSlot_ + n) % slots_.size()];
            if (candidate.commands.empty()) continue;
            slot = &candidate;
            plan = std::move(candidate.commands.front().plan);
            candidate.commands.pop_front();
            nextCommandSlot_ = (nextCommandSlot_ + n + 1) % slots_.size();
        }
    }
    if (!slot) return false;
    Run(*slot, plan);
    return true;
}

void LinePoller::TakeAllOffline() {
    for (const auto& slot : slots_) {
        slot->setupKnown = false;
        slot->stateKnown = false;
        DropCommands(*slot);
        if (cycle_.Online(slot->address)) reports_->Availability(index, slot->address, false);
    }
    // Nobody is online until it answers on the new link.
    cycle_.Reset();
}

void LinePoller::Work() {
    while (!Terminated()) {
        if (!LinkOpen()) {
            // The transport has gone; the connection part opens it again.
            TakeAllOffline();
            SetStatus(transport::LinkStatus::kPortOpen);
            return;
        }
        const std::uint32_t t0 = platform::TickCount();
        bool anyOnline = false;
        // Every controller of the line in turn; one that does not answer
        // only now and then.
        for (const std::uint8_t address : cycle_.Due(t0)) {
            if (Terminated()) return;
            // A firmware update takes the line before anything else.
            RunExclusiveJob();
            if (Terminated() || !LinkOpen()) break;
            // One command before each read: a valve closes without waiting
            // for the whole line's round, and every controller is read in
            // every cycle however many commands wait.
            RunOneCommand();
            Slot* slot = Find(address);
            if (!slot) continue;
            Poll(*slot);
            anyOnline = anyOnline || cycle_.Online(address);
        }
        SetStatus(anyOnline ? transport::LinkStatus::kConnected : transport::LinkStatus::kPortOpen);
        // The rest of the cycle belongs to the queued commands; a queued
        // command or a termination request ends the wait at once.
        for (std::uint32_t elapsed = platform::TicksSince(t0); elapsed < kCycleMs && !Terminated();
             elapsed = platform::TicksSince(t0)) {
            if (RunExclusiveJob() || RunOneCommand()) continue;
            Pause(kCycleMs - elapsed);
        }
    }
}

}  // namespace bridge
