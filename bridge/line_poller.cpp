#include "bridge/line_poller.h"

#include <algorithm>
#include <iterator>

#include "modbus/client.h"
#include "modbus/frames.h"
#include "platform/tick.h"

namespace bridge {

namespace {

// A valve that sets off, or the alarm relay switching: the controller may act
// on its own (a leak, its button), so its command register is read again.
bool MotionBegan(const std::uint16_t* before, const std::uint16_t* now) {
    for (const std::uint16_t reg : {modbus::Valve1State, modbus::Valve2State})
        if (before[reg] != modbus::kValveUnknown && now[reg] == modbus::kValveUnknown) return true;
    return ((before[modbus::Inputs] ^ now[modbus::Inputs]) & modbus::kAlarmRelay) != 0;
}

}  // namespace

LinePoller::LinePoller(std::size_t index, const LineConfig& line, ILineReports* r)
    : TLinkThread(line.port, "brenvolt-bridge.log", COMTCP::ReplyCheck::None, nullptr), Index(index), reports(r) {
    KeepTrying = true;
    for (const ControllerConfig& c : line.controllers) {
        auto slot = std::make_unique<Slot>();
        slot->address = c.address;
        slots.push_back(std::move(slot));
    }
}

LinePoller::~LinePoller() { TerminateAndWait(); }

bool LinePoller::Queue(std::uint8_t address, const CommandPlan& plan) {
    for (const auto& slot : slots) {
        if (slot->address != address) continue;
        for (const monitor::RegisterWrite& w : plan.writes) slot->tasks.AddWriteTask(w.reg, 1, &w.value);
        if (plan.rereadSetup) slot->tasks.AddReadSetupTask();
        Wake();
        return true;
    }
    return false;
}

void LinePoller::ShowStatus(int status) { reports->LineStatus(Index, status, ""); }

void LinePoller::ShowStatusNote(int status, const std::string& note) { reports->LineStatus(Index, status, note); }

void LinePoller::ShowDebugText(const std::string& text) { reports->LineText(Index, text); }

void LinePoller::StartConnection() {
    for (const auto& slot : slots) slot->failures = 0;
}

bool LinePoller::ReadSetup(Slot& slot) {
    ModbusClient client(Link.get(), slot.address, nullptr);
    if (!client.ReadRegisters(modbus::kReadHoldingRegisters, 0, modbus::kSetupRegCount, slot.setup)) return false;
    slot.setupKnown = true;
    slot.commandFresh = true;
    reports->SetupRead(Index, slot.address, slot.setup);
    return true;
}

void LinePoller::Failed(Slot& slot) {
    // Said once: when it stops answering, or when it has not answered at all
    // since the line opened.
    if (++slot.failures != kOfflineAfter) return;
    slot.online = false;
    // It may come back as another controller: its serial number is read anew.
    slot.setupKnown = false;
    slot.stateKnown = false;
    slot.tasks.Clear();
    reports->Availability(Index, slot.address, false);
}

void LinePoller::Poll(Slot& slot) {
    const std::uint32_t now = platform::TickCount();
    // A controller that does not answer is asked only now and then.
    if (slot.failures >= kOfflineAfter && now - slot.lastTry < kProbeMs) return;
    slot.lastTry = now;
    if (!slot.setupKnown && !ReadSetup(slot)) return Failed(slot);
    ModbusClient client(Link.get(), slot.address, nullptr);
    std::uint16_t before[modbus::kStateRegCount];
    std::copy(std::begin(slot.state), std::end(slot.state), before);
    if (!client.ReadRegisters(modbus::kReadInputRegisters, 0, modbus::kStateRegCount, slot.state)) return Failed(slot);
    slot.failures = 0;
    if (slot.stateKnown && MotionBegan(before, slot.state) && !ReadSetup(slot)) slot.commandFresh = false;
    slot.stateKnown = true;
    if (!slot.online) {
        slot.online = true;
        reports->Availability(Index, slot.address, true);
    }
    reports->StateRead(Index, slot.address, slot.state, slot.setup, slot.commandFresh);
}

void LinePoller::DoTasks(Slot& slot) {
    TASK task;
    while (!Terminated() && slot.tasks.Pop(task)) {
        ModbusClient client(Link.get(), slot.address, nullptr);
        if (task.Kind == TK_WRITE && task.Count == 1) {
            client.WriteRegister(task.Addr, task.Data[0]);
            reports->WriteDone(Index, slot.address, client.OpResult, {task.Addr, task.Data[0]});
        } else if (task.Kind == TK_READ_SETUP) {
            ReadSetup(slot);
        }
    }
}

void LinePoller::DoAllTasks() {
    for (const auto& slot : slots) DoTasks(*slot);
}

void LinePoller::TakeAllOffline() {
    for (const auto& slot : slots) {
        slot->setupKnown = false;
        slot->stateKnown = false;
        slot->tasks.Clear();
        if (!slot->online) continue;
        slot->online = false;
        reports->Availability(Index, slot->address, false);
    }
}

void LinePoller::Work() {
    while (!Terminated()) {
        if (!LinkOpen()) {
            // The transport has gone; the connection part opens it again.
            TakeAllOffline();
            SetStatus(TS_PORT_OPEN);
            return;
        }
        const std::uint32_t t0 = platform::TickCount();
        bool anyOnline = false;
        for (const auto& slot : slots) {
            if (Terminated()) return;
            // Commands go before the next read: a valve closes without
            // waiting for the whole line's round.
            DoAllTasks();
            Poll(*slot);
            anyOnline = anyOnline || slot->online;
        }
        SetStatus(anyOnline ? TS_CONNECTED : TS_PORT_OPEN);
        // The rest of the cycle belongs to the queued tasks; a queued task or
        // a termination request ends the wait at once.
        for (std::uint32_t elapsed = platform::TicksSince(t0); elapsed < kCycleMs && !Terminated();
             elapsed = platform::TicksSince(t0)) {
            DoAllTasks();
            const std::uint32_t now = platform::TicksSince(t0);
            if (now < kCycleMs) Pause(kCycleMs - now);
        }
    }
}

}  // namespace bridge
