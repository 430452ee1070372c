#include "monitor/poll_thread.h"

#include "device/lost_counter.h"
#include "platform/tick.h"

namespace monitor {

PollThread::PollThread(IPollView* v, const transport::LinkSettings& params, std::uint8_t slaveAdr,
                         platform::ISyncDispatcher* dispatcher)
    : transport::LinkThread(params, "Brenvolt.log", transport::DeviceLink::ReplyCheck::None, dispatcher),
      SlaveAdr(slaveAdr),
      view(v),
      client(nullptr, slaveAdr, [this](const std::string& text) { PostText(text); }) {}

PollThread::~PollThread() { TerminateAndWait(); }

bool PollThread::AddWriteTask(std::uint16_t addr, std::uint16_t count, const std::uint16_t* values) {
    if (!Tasks.AddWriteTask(addr, count, values)) return false;
    Wake();
    return true;
}

bool PollThread::AddReadSetupTask() {
    Tasks.AddReadSetupTask();
    Wake();
    return true;
}

void PollThread::PushTask(const device::Task& task) {
    Tasks.Push(task);
    Wake();
}

void PollThread::ShowStatus(transport::LinkStatus status) { view->ShowStatus(status); }

void PollThread::ShowStatusNote(transport::LinkStatus status, const std::string& note) { view->ShowStatusNote(status, note); }

void PollThread::ShowDebugText(const std::string& text) { view->AddDebugText(text); }

bool PollThread::ReadState() {
    if (!client.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, StateRegs)) {
        PostText("Не прочитаны данные: " + std::to_string(SlaveAdr));
        return false;
    }
    Synchronize([this] { view->ShowState(StateRegs); });
    return true;
}

bool PollThread::ReadSetup() {
    if (!client.ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, SetupRegs)) return false;
    Synchronize([this] { view->ShowSetup(SetupRegs); });
    return true;
}

void PollThread::TrySetup() {
    SetupFailed = !ReadSetup();
    if (!SetupFailed) SetupRead = protocol::kSetupRegCount;
}

void PollThread::DoWriteTask() {
    if (CurrentTask.Count == 1)
        client.WriteRegister(CurrentTask.Addr, CurrentTask.Data[0]);
    else if (CurrentTask.Count >= 2 && CurrentTask.Count <= protocol::kMaxRegisters)
        client.WriteRegisters(CurrentTask.Addr, CurrentTask.Count, CurrentTask.Data.data());
    else
        return;
    Synchronize([this] { view->ShowWriteResult(client.OpResult, CurrentTask); });
}

void PollThread::DoTasks() {
    while (Tasks.Pop(CurrentTask)) {
        if (Terminated()) return;
        if (CurrentTask.Kind == device::TaskKind::kWrite) {
            DoWriteTask();
        } else if (CurrentTask.Kind == device::TaskKind::kReadSetup) {
            SetupRead = 0;
            if (ReadSetup()) SetupRead = protocol::kSetupRegCount;
        }
    }
}

void PollThread::TakeDeviceAsLost() {
    SetStatus(transport::LinkStatus::kPortOpen);
    Synchronize([this] { view->DeviceLost(); });
    SetupRead = 0;
}

void PollThread::Work() {
    client.Link = Link.get();
    device::LostCounter lost;
    while (!Terminated()) {
        if (!LinkOpen()) {
            // The transport has gone; the connection part opens it again.
            if (Status.load() == transport::LinkStatus::kConnected) TakeDeviceAsLost();
            return;
        }
        const std::uint32_t t0 = platform::TickCount();
        Pause(1);
        if (Status.load() == transport::LinkStatus::kConnected) {
            // After a failed settings read the state goes first: with two
            // requests a cycle, a line that loses every other reply would
            // otherwise lose the settings read every time.
            const bool setupFirst = !SetupFailed;
            if (SetupRead == 0 && setupFirst) TrySetup();
            const bool stateRead = ReadState();
            if (SetupRead == 0 && !setupFirst) TrySetup();
            if (stateRead)
                lost.Answered();
            else if (lost.Failed())
                TakeDeviceAsLost();
        } else {
            lost.Reset();
            if (ReadState()) SetStatus(transport::LinkStatus::kConnected);
        }
        // The rest of the cycle belongs to the queued tasks; a queued task or
        // a termination request ends the wait at once.
        for (std::uint32_t elapsed = platform::TicksSince(t0); elapsed < kCycleMs && !Terminated();
             elapsed = platform::TicksSince(t0)) {
            DoTasks();
            const std::uint32_t now = platform::TicksSince(t0);
            if (now < kCycleMs) Pause(kCycleMs - now);
        }
    }
}

}  // namespace monitor
