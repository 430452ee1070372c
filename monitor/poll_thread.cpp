/*
 * Polls a line of controllers over one link from the link thread's Work loop. Each cycle first
 * takes the owner's requests (the controller shown, a new line). It then reads every address
 * PollCycle says is due: the shown one through client_ with its state and settings, the others
 * through a temporary client. Finally it runs a scan step and the queued writes until the cycle
 * time is spent. The owner-side calls only store requests under requestMutex_ or in tasks_ and
 * wake the thread. Results reach the view through Synchronize, and units_ keeps each address's
 * report, sent again only when it changes.
 */
#include "monitor/poll_thread.h"

#include <algorithm>
#include <utility>

#include "platform/tick.h"
#include "transport/com_port.h"

namespace {

// The line: the controller shown first when the list lacks it.
std::vector<std::uint8_t> WithShown(std::vector<std::uint8_t> line, std::uint8_t shown) {
    // For example, line {3,7} with 5 shown becomes {5,3,7}; a line that already holds the address
    // keeps its order.
    if (std::find(line.begin(), line.end(), shown) == line.end()) line.insert(line.begin(), shown);
    return line;
}

}  // namespace

namespace monitor {

PollThread::PollThread(IPollView* v, const transport::LinkSettings& params, std::uint8_t slaveAdr,
                         platform::ISyncDispatcher* dispatcher, std::vector<std::uint8_t> line)
    : transport::LinkThread(params, "Brenvolt.log", transport::DeviceLink::ReplyCheck::None, dispatcher),
      slaveAdr(slaveAdr),
      view_(v),
      client_(nullptr, slaveAdr, [this](const std::string& text) { PostText(text); }),
      cycle_(WithShown(std::move(line), slaveAdr)) {
    cycle_.SetAlwaysRead(slaveAdr);
    // Every address of the cycle, the shown one included, starts with a report that knows nothing
    // yet.
    for (const std::uint8_t a : cycle_.Addresses()) units_[a] = LineUnitReport{a};
}

PollThread::~PollThread() { TerminateAndWait(); }

bool PollThread::AddWriteTask(std::uint16_t addr, std::uint16_t count, const std::uint16_t* values) {
    // When tasks_ refuses the write, nothing is woken and the caller gets false.
    if (!tasks_.AddWriteTask(addr, count, values)) return false;
    Wake();
    return true;
}

bool PollThread::AddReadSetupTask() {
    tasks_.AddReadSetupTask();
    Wake();
    return true;
}

void PollThread::PushTask(const device::Task& task) {
    tasks_.Push(task);
    Wake();
}

void PollThread::ShowAddress(std::uint8_t address) {
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        requestedMain_ = address;
    }
    Wake();
}

void PollThread::AddWriteFor(std::uint8_t address, std::uint16_t reg, std::uint16_t value) {
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        otherWrites_.push_back({address, reg, value});
    }
    Wake();
}

void PollThread::SetLine(const std::vector<std::uint8_t>& line) {
    {
        // The flag makes even an empty line a request: TakeRequests then rebuilds the cycle over
        // its current addresses.
        std::lock_guard<std::mutex> lock(requestMutex_);
        requestedLine_ = line;
        lineRequested_ = true;
    }
    Wake();
}

void PollThread::StartScan(int first, int last) {
    // A scan already running ignores the call; the range is clamped to kScanFirst..kScanLast.
    if (scanning_.exchange(true)) return;
    scanFirst_ = std::clamp(first, kScanFirst, kScanLast);
    scanLast_ = std::clamp(last, kScanFirst, kScanLast);
    scanCancel_ = false;
    scanRequested_ = true;
    Wake();
}

void PollThread::ShowStatus(transport::LinkStatus status) { view_->ShowStatus(status); }

void PollThread::ShowStatusNote(transport::LinkStatus status, const std::string& note) { view_->ShowStatusNote(status, note); }

void PollThread::ShowDebugText(const std::string& text) { view_->AddDebugText(text); }

bool PollThread::ReadState() {
    // On failure the view keeps its last state and the debug window gets the address.
    if (!client_.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, stateRegs_)) {
        PostText("Не прочитаны данные: " + std::to_string(slaveAdr));
        return false;
    }
    Synchronize([this] { view_->ShowState(stateRegs_); });
    return true;
}

bool PollThread::ReadSetup() {
    if (!client_.ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, setupRegs_)) return false;
    Synchronize([this] { view_->ShowSetup(setupRegs_); });
    return true;
}

// setupRead_ nonzero means the settings are known; setupFailed_ decides the order of reads in
// PollShown.
void PollThread::TrySetup() {
    setupFailed_ = !ReadSetup();
    if (!setupFailed_) setupRead_ = protocol::kSetupRegCount;
}

void PollThread::DoWriteTask() {
    // One register uses the single write, 2..kMaxRegisters the multiple one. Any other count
    // writes nothing and shows no result.
    if (currentTask_.count == 1)
        client_.WriteRegister(currentTask_.addr, currentTask_.data[0]);
    else if (currentTask_.count >= 2 && currentTask_.count <= protocol::kMaxRegisters)
        client_.WriteRegisters(currentTask_.addr, currentTask_.count, currentTask_.data.data());
    else
        return;
    Synchronize([this] { view_->ShowWriteResult(client_.opResult, currentTask_); });
}

void PollThread::DoTasks() {
    std::vector<OtherWrite> writes;
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        // The queued writes are swapped out under the lock so the owner can add more while they
        // are sent.
        writes.swap(otherWrites_);
    }
    for (const OtherWrite& w : writes) {
        if (Terminated()) return;
        device::ModbusClient other(link_.get(), w.address, nullptr);
        if (!other.WriteRegister(w.reg, w.value))
            PostText("Не записан регистр " + std::to_string(w.reg) + " устройства " + std::to_string(w.address));
    }
    while (tasks_.Pop(currentTask_)) {
        if (Terminated()) return;
        if (currentTask_.kind == device::TaskKind::kWrite) {
            DoWriteTask();
        } else if (currentTask_.kind == device::TaskKind::kReadSetup) {
            // Cleared first, so a failed read leaves the settings marked unknown and PollShown
            // reads them again.
            setupRead_ = 0;
            if (ReadSetup()) setupRead_ = protocol::kSetupRegCount;
        }
    }
}

void PollThread::TakeDeviceAsLost() {
    // Back to port open: PollShown then reads the state alone until one answer restores the
    // connected status. With setupRead_ 0, the settings are read again after that.
    SetStatus(transport::LinkStatus::kPortOpen);
    Synchronize([this] { view_->DeviceLost(); });
    setupRead_ = 0;
}

void PollThread::Report(const LineUnitReport& unit) {
    Synchronize([this, &unit] { view_->ShowLineUnit(unit); });
}

void PollThread::PollShown() {
    const std::uint8_t shown = slaveAdr;
    bool answered = false;
    if (status_.load() == transport::LinkStatus::kConnected) {
        // After a failed settings read the state goes first: with two
        // requests a cycle, a line that loses every other reply would
        // otherwise lose the settings read every time.
        const bool setupFirst = !setupFailed_;
        if (setupRead_ == 0 && setupFirst) TrySetup();
        answered = ReadState();
        if (setupRead_ == 0 && !setupFirst) TrySetup();
        // Only once mainLost_.Failed reports the loss is the controller taken as lost; single
        // failed reads leave the status as it is.
        if (answered)
            mainLost_.Answered();
        else if (mainLost_.Failed())
            TakeDeviceAsLost();
    } else {
        // Not connected: the failure count starts afresh, and one answered read restores the
        // connection.
        mainLost_.Reset();
        answered = ReadState();
        if (answered) SetStatus(transport::LinkStatus::kConnected);
    }
    if (answered) cycle_.Answered(shown); else cycle_.Failed(shown);
    // The line's row of the controller shown follows what the pages show.
    LineUnitReport& unit = units_[shown];
    const bool online = status_.load() == transport::LinkStatus::kConnected;
    const bool lost = !online && cycle_.Lost(shown);
    // Nothing is reported when the read failed and neither online nor lost changed. An answer is
    // always reported, since the state may have changed.
    if (!answered && unit.online == online && unit.lost == lost) return;
    unit.online = online;
    unit.lost = lost;
    unit.stateKnown = unit.stateKnown || answered;
    if (answered) std::copy(std::begin(stateRegs_), std::end(stateRegs_), unit.state.begin());
    // Follows setupRead_, so after a loss the row's settings are not sent until they are read
    // again.
    unit.setupKnown = setupRead_ != 0;
    if (unit.setupKnown) std::copy(std::begin(setupRegs_), std::end(setupRegs_), unit.setup.begin());
    Report(unit);
}

void PollThread::PollOther(std::uint8_t address) {
    LineUnitReport& unit = units_[address];
    device::ModbusClient other(link_.get(), address, nullptr);
    // The state first: an alarm is never behind a settings read.
    std::array<std::uint16_t, protocol::kStateRegCount> state{};
    if (!other.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, state.data())) {
        // Failures before PollCycle declares the controller lost leave its row as it was.
        if (cycle_.Failed(address) != device::PollCycle::Change::kLost) return;
        unit.online = false;
        unit.lost = true;
        Report(unit);
        return;
    }
    cycle_.Answered(address);
    unit.state = state;
    // One that was lost may come back as another controller: its serial
    // number is read anew.
    const bool wasLost = std::exchange(unit.lost, false);
    unit.online = true;
    unit.stateKnown = true;
    Report(unit);
    // The settings are read once per controller and again after a loss; a failed read is retried
    // at its next answered poll.
    if ((!unit.setupKnown || wasLost) &&
        other.ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, unit.setup.data())) {
        unit.setupKnown = true;
        Report(unit);
    }
}

void PollThread::TakeRequests() {
    std::uint8_t shown = 0;
    std::vector<std::uint8_t> line;
    bool newLine = false;
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        shown = std::exchange(requestedMain_, 0);
        newLine = std::exchange(lineRequested_, false);
        // The line is copied rather than taken, so requestedLine_ stays; only the flag is cleared.
        line = requestedLine_;
    }
    // A new shown address moves client_ to it and resets its settings and loss count. It also
    // rebuilds the cycle even without a new line, keeping the current addresses.
    if (shown != 0 && shown != slaveAdr) {
        slaveAdr = shown;
        client_.slaveAdr = shown;
        setupRead_ = 0;
        setupFailed_ = false;
        mainLost_.Reset();
        newLine = true;
        if (line.empty()) line = cycle_.Addresses();
    }
    if (!newLine) return;
    // What was known of the controllers that stay is kept; the cycle starts
    // their count afresh.
    cycle_ = device::PollCycle(WithShown(line.empty() ? cycle_.Addresses() : line, slaveAdr));
    cycle_.SetAlwaysRead(slaveAdr);
    std::map<std::uint8_t, LineUnitReport> kept;
    for (const std::uint8_t a : cycle_.Addresses()) {
        const auto old = units_.find(a);
        kept[a] = old != units_.end() ? old->second : LineUnitReport{a};
    }
    units_ = std::move(kept);
}

void PollThread::ScanStep(std::uint32_t t0) {
    if (scanRequested_.exchange(false)) {
        scanActive_ = true;
        scanNext_ = scanFirst_;
        scanFound_.clear();
    }
    if (!scanActive_) return;
    // The poll timeout is replaced by the scan's reply wait for the scan's reads and restored
    // after them.
    const std::int32_t pollTimeout = link_->timeout;
    // A TCP link has no baud rate; its wait is worked out as for 19200.
    const std::uint32_t baud = link_->com ? transport::ComSpeeds[link_->com->speedIndex] : 19200;
    const std::uint32_t wait = device::ScanReplyWaitMs(baud);
    link_->timeout = static_cast<std::int32_t>(wait);
    bool linkLost = false;
    // At least one address a cycle; more while the cycle has room for a
    // silent one (three reads' worth of waiting).
    do {
        const int address = scanNext_++;
        Synchronize([this, address] { view_->ShowScanProgress(address); });
        int at = 0;
        linkLost = device::ScanAddresses(
                       *link_, address, address, [this] { return Terminated() || scanCancel_.load(); }, {},
                       [this](const device::ScanFound& f) { scanFound_.push_back(f); }, at) == device::ScanEnd::kLinkLost;
    } while (!linkLost && !scanCancel_ && !Terminated() && scanNext_ <= scanLast_ &&
             platform::TicksSince(t0) + 3 * wait < kCycleMs);
    link_->timeout = pollTimeout;
    if (Terminated()) return;
    // Addresses left and no cancel: the scan goes on in the next cycle.
    if (!linkLost && !scanCancel_ && scanNext_ <= scanLast_) return;
    // A lost link or the user's cancel ends the scan as cancelled; the found list goes to the view
    // either way.
    const bool cancelled = linkLost || scanCancel_ || scanNext_ <= scanLast_;
    scanActive_ = false;
    scanning_ = false;
    Synchronize([this, cancelled] { view_->ShowScanEnd(cancelled, scanFound_); });
}

void PollThread::Work() {
    client_.link = link_.get();
    while (!Terminated()) {
        // The shown controller is taken as lost only when it was connected; Work then returns to
        // its caller.
        if (!LinkOpen()) {
            // The transport has gone; the connection part opens it again.
            if (status_.load() == transport::LinkStatus::kConnected) TakeDeviceAsLost();
            return;
        }
        // t0 is the start of the cycle, and every time budget below is measured from it.
        const std::uint32_t t0 = platform::TickCount();
        Pause(1);
        TakeRequests();
        // Every controller of the line in turn, each every cycle; one that
        // does not answer only now and then (PollCycle).
        for (const std::uint8_t address : cycle_.Due(t0)) {
            if (Terminated()) return;
            if (address == slaveAdr)
                PollShown();
            else
                PollOther(address);
        }
        if (!Terminated() && (scanActive_ || scanRequested_)) {
            // The user's writes before the scan's addresses, when the cycle
            // has time for them.
            if (platform::TicksSince(t0) < kCycleMs) DoTasks();
            ScanStep(t0);
        }
        // The rest of the cycle belongs to the queued tasks; a queued task or
        // a termination request ends the wait at once.
        for (std::uint32_t elapsed = platform::TicksSince(t0); elapsed < kCycleMs && !Terminated();
             elapsed = platform::TicksSince(t0)) {
            // Tasks run, then the thread sleeps for the rest of the cycle; a wake cuts the sleep
            // short and the loop runs the new tasks.
            DoTasks();
            const std::uint32_t now = platform::TicksSince(t0);
            if (now < kCycleMs) Pause(kCycleMs - now);
        }
    }
}

}  // namespace monitor
