/*
 * Runs the commands that work with a controller's running application. Each command builds a
 * MonitorSession, whose Connect starts a poll thread with the session as its view. The thread's
 * reports arrive through the IPollView methods, which copy registers and bump stateCount,
 * setupCount and writeResults. The commands wait on these counters through Until with a time
 * limit. The order is Record, Connect, then Write, WaitSetup or QueueSetupRead (these use
 * thread_), then StopThread, and only then the printing, so no report changes the arrays while
 * they are printed. RunMonitorCommand picks the command.
 */
#include "tools/brenvoltctl_monitor.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "device/setting_change.h"
#include "platform/decimal_separator.h"
#include "platform/local_time.h"
#include "tools/brenvoltctl_format.h"
#include "tools/brenvoltctl_journal.h"

namespace tools {

namespace {

using device::RegisterWrite;

// The window's button behind each command.
const char* ButtonOf(CtlCommand command) {
    // A command without a button falls to "", which matches no entry, so ControlOf returns nullptr
    // for it, e.g. for kState.
    switch (command) {
        case CtlCommand::kStopAlarm: return "ButtonStopAlarm";
        case CtlCommand::kCleanStart: return "ButtonCleanStart";
        case CtlCommand::kCleanStop: return "ButtonCleanStop";
        case CtlCommand::kOpen: return "ButtonClapOpen";
        case CtlCommand::kClose: return "ButtonCloseClap";
        case CtlCommand::kBeep: return "ButtonBeep";
        default: return "";
    }
}

// Linear search of kControlCommands by button name; the register and value to write come from the
// matching entry.
const device::ControlCommand* ControlOf(CtlCommand command) {
    const std::string button = ButtonOf(command);
    for (const device::ControlCommand& c : device::kControlCommands)
        if (button == c.button) return &c;
    return nullptr;
}

// The `set` key a settings register belongs to.
const char* KeyOfRegister(std::uint16_t reg) {
    // Gives the name used in a write's failure text and in set's "changed" list; a register
    // outside these six prints as "?".
    switch (reg) {
        case protocol::ModbusAdr: return SettingKeyName(SettingKey::kAddress);
        case protocol::MotorTime: return SettingKeyName(SettingKey::kMotorTime);
        case protocol::AlarmTime: return SettingKeyName(SettingKey::kAlarmTime);
        case protocol::SensorTime: return SettingKeyName(SettingKey::kSensorTime);
        case protocol::CleanTime: return SettingKeyName(SettingKey::kCleanTime);
        case protocol::Config0: return SettingKeyName(SettingKey::kValves);
        default: return "?";
    }
}

// Both the JSON and the text rows decode the same `state` copy with the platform's decimal
// separator.
device::JsonObject StateObject(const MonitorSession& s) {
    return StateJson(s.state, device::DecodeState(s.state, platform::DecimalSeparator()));
}

std::vector<Row> StateRowsOf(const MonitorSession& s) {
    return StateRows(device::DecodeState(s.state, platform::DecimalSeparator()));
}

std::string SetupText(const MonitorSession& s) {
    return AlignedRows(SetupRows(device::DecodeSetup(s.setup, platform::DecimalSeparator())));
}

// Connect returns only once a state has been copied, so `state` is filled here; the thread stops
// before printing.
int RunState(CtlContext& ctx) {
    MonitorSession session(ctx, ctx.link.slave);
    if (const int r = session.Connect()) return r;
    session.StopThread();
    ctx.PrintResult(StateObject(session), AlignedRows(StateRowsOf(session)));
    return kExitOk;
}

int RunSettings(CtlContext& ctx) {
    MonitorSession session(ctx, ctx.link.slave);
    if (const int r = session.Connect()) return r;
    // WaitSetup(0) returns as soon as any settings block has been counted.
    if (const int r = session.WaitSetup(0)) return r;
    session.StopThread();
    ctx.PrintResult(device::SetupJson(session.setup), SetupText(session));
    return kExitOk;
}

int RunControl(CtlContext& ctx) {
    // The lookup runs before the journal or the link is opened, so a non-control command ends as a
    // usage error without touching the line.
    const device::ControlCommand* control = ControlOf(ctx.options.command);
    if (!control) return ctx.UsageError("not a control command");
    const auto recorder = OpenCtlRecorder(ctx);
    MonitorSession session(ctx, ctx.link.slave);
    // Recording is attached before Connect so the connect event and the first state reach the
    // journal with the address set.
    session.Record(recorder.get());
    if (const int r = session.Connect()) return r;
    if (const int r = session.Write({control->reg, control->value}, ctx.options.commandName)) return r;
    session.StopThread();
    ctx.PrintResult(device::JsonObject().Number("register", control->reg).Number("value", control->value),
                    ctx.options.commandName + ": register " + std::to_string(control->reg) + " = " +
                        std::to_string(control->value) + " written\n");
    return FinishRecording(ctx, recorder.get(), kExitOk);
}

int RunSet(CtlContext& ctx) {
    const auto recorder = OpenCtlRecorder(ctx);
    // Held by pointer because a changed address replaces the session with one polling the new
    // address.
    auto session = std::make_unique<MonitorSession>(ctx, ctx.link.slave);
    session->Record(recorder.get());
    if (const int r = session->Connect()) return r;
    if (const int r = session->WaitSetup(0)) return r;
    // The encoder puts the address last: the controller answers at it at once.
    const std::vector<RegisterWrite> writes =
        device::EncodeSetupWrites(session->setup, device::FieldsWithChanges(session->setup, ctx.options.changes));
    device::JsonArray changed;
    std::string changedText;
    // Tracks where the controller answers after the writes: set address=5 on slave 1 ends with
    // answersAt 5 and the read-back at address 5.
    std::uint8_t answersAt = session->Slave();
    for (const RegisterWrite& w : writes) {
        // Ctrl-C stops between writes, never inside one.
        if (ctx.Interrupted()) return session->Interrupted();
        if (const int r = session->Write(w, KeyOfRegister(w.reg))) return r;
        changed.Push(KeyOfRegister(w.reg));
        // Builds e.g. "motor-time, valves"; an empty text prints as "changed: nothing".
        changedText += (changedText.empty() ? "" : ", ") + std::string(KeyOfRegister(w.reg));
        if (w.reg == protocol::ModbusAdr) answersAt = static_cast<std::uint8_t>(w.value);
    }
    // Taken after the writes, so WaitSetup(seen) waits for a block read after the queued re-read,
    // not for one counted earlier.
    const std::size_t seen = session->setupCount;
    if (answersAt == session->Slave()) {
        session->QueueSetupRead();
        if (const int r = session->WaitSetup(seen)) return r;
    } else {
        // Read back where the controller answers now.
        session->StopThread();
        // The old thread is stopped first so only one poll thread uses the link parameters at a
        // time.
        session = std::make_unique<MonitorSession>(ctx, answersAt);
        session->Record(recorder.get());
        if (const int r = session->Connect()) return r;
        if (const int r = session->WaitSetup(0)) return r;
    }
    session->StopThread();
    ctx.PrintResult(device::JsonObject().Array("changed", changed).Object("settings", device::SetupJson(session->setup)),
                    "changed: " + (changedText.empty() ? std::string("nothing") : changedText) + "\n" +
                        SetupText(*session));
    return FinishRecording(ctx, recorder.get(), kExitOk);
}

int RunWatch(CtlContext& ctx) {
    const auto recorder = OpenCtlRecorder(ctx);
    MonitorSession session(ctx, ctx.link.slave);
    session.Record(recorder.get());
    if (const int r = session.Connect()) return r;
    std::size_t printed = 0;
    std::vector<Row> shown;  // empty: print the next state in full
    // Prints only when the rows differ from those last shown, so a repeated state is neither
    // printed nor counted toward --count.
    const auto printState = [&] {
        const std::vector<Row> rows = StateRowsOf(session);
        if (rows == shown) return;
        if (ctx.options.json) {
            ctx.PrintResult(
                device::JsonObject().Text("time", platform::TimestampText()).Text("event", "state").Members(StateObject(session)), "");
        } else {
            std::vector<Row> changes;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (shown.empty() || rows[i] != shown[i]) changes.push_back(rows[i]);
            ctx.PrintResult({}, AlignedRows(changes, platform::ClockText() + "  ", CaptionWidth(rows)));
        }
        shown = rows;
        ++printed;
    };
    session.onState = printState;
    session.onStatus = [&](transport::LinkStatus status) {
        if (status == transport::LinkStatus::kConnected) return;  // the state that follows says it
        // After any status but kConnected, the next state is printed in full.
        shown.clear();
        ctx.PrintResult(device::JsonObject()
                            .Text("time", platform::TimestampText())
                            .Text("event", "status")
                            .Number("status", static_cast<int>(status))
                            .Text("text", transport::StatusText(status)),
                        platform::ClockText() + "  " + transport::StatusText(status) + "\n");
    };
    session.interruptStatus = kExitOk;  // Ctrl-C is how a watch ends
    // Connect has already stored the first state, so it is printed at once and counts as the first
    // change.
    printState();
    // The watch ends when --count changes are printed, or when the output stream has failed.
    const auto done = [&] { return (ctx.options.count && printed >= ctx.options.count) || !ctx.console.out; };
    for (;;) {
        const CtlSession::End end = session.Until(done, 60000);
        // A minute without an end only restarts the wait.
        if (end == CtlSession::End::kTimedOut) continue;
        session.StopThread();
        // The count reached, Ctrl-C or a reader that has gone: each ends a
        // watch normally; its events are stored all the same.
        return FinishRecording(ctx, recorder.get(), ctx.OutputChecked(kExitOk));
    }
}

}  // namespace

MonitorSession::MonitorSession(CtlContext& context, std::uint8_t slaveAdr) : CtlSession(context), slave_(slaveAdr) {}

MonitorSession::~MonitorSession() { StopThread(); }

// Safe to call twice: thread_ is null after the first call, and the destructor calls it again.
void MonitorSession::StopThread() {
    if (!thread_) return;
    WaitForStop(*thread_);
    thread_.reset();
}

int MonitorSession::Connect() {
    thread_ = std::make_unique<monitor::PollThread>(this, ctx_.link.params, slave_, &queue_);
    Configure(*thread_);
    if (!thread_->Start()) return ctx_.Fail("cannot start the poll thread");
    if (const int r = WaitForLink()) return r;
    // Waits up to RetryLimit for the first state.
    const End end = Until([&] { return stateCount > 0; }, RetryLimit());
    if (end == End::kInterrupted) return Interrupted();
    // A journal's events carry the serial number, which comes with the
    // settings in the next cycle.
    if (stateCount > 0) return recorder_ ? WaitSetup(0) : kExitOk;
    // Reached when no state arrived in time: names the link and the address.
    return FailWithTexts(std::string(transport::StatusText(transport::LinkStatus::kPortOpen)) + " " + ctx_.link.params.Describe() + ", address " +
                         std::to_string(slave_));
}

int MonitorSession::WaitSetup(std::size_t seen) {
    // Strictly greater than `seen`: 0 accepts any block, a later count accepts only newer ones.
    const End end = Until([&] { return setupCount > seen; }, RetryLimit());
    if (end == End::kInterrupted) return Interrupted();
    if (setupCount > seen) return kExitOk;
    return FailWithTexts("the settings could not be read from address " + std::to_string(slave_));
}

int MonitorSession::Write(const RegisterWrite& write, const std::string& what) {
    // Counted before queuing, so the wait is for this write's result, not an earlier one.
    const std::size_t before = writeResults;
    thread_->AddWriteTask(write.reg, 1, &write.value);
    const End end = Until([&] { return writeResults > before; }, RoundLimit() * 2);
    // The task is already queued, so an interrupted wait cannot say whether the register changed.
    if (end == End::kInterrupted)
        return Interrupted(what + ": register " + std::to_string(write.reg) + " = " + std::to_string(write.value) +
                           " may or may not have been written");
    // A timeout and a failed write both reach the failure text.
    if (end == End::kDone && lastWriteOk) return kExitOk;
    return FailWithTexts(std::string(device::kWriteFailedText) + " (" + what + ": register " +
                         std::to_string(write.reg) + " = " + std::to_string(write.value) + ")");
}

void MonitorSession::QueueSetupRead() { thread_->AddReadSetupTask(); }

void MonitorSession::Record(journal::JournalRecorder* r) {
    recorder_ = r;
    // The recorder learns the address before any report reaches it.
    if (recorder_) recorder_->SetAddress(slave_);
}

void MonitorSession::DeviceLost() {
    if (recorder_) recorder_->Lost();
}

void MonitorSession::ShowStatus(transport::LinkStatus status) {
    RecordStatus(status);
    if (recorder_ && status == transport::LinkStatus::kConnected) recorder_->Connected();
    // Status changes are passed on only after the first state, so watch prints none while Connect
    // is still waiting.
    if (onStatus && stateCount > 0) onStatus(status);
}

void MonitorSession::ShowState(const std::uint16_t (&regs)[protocol::kStateRegCount]) {
    // Copied before onState runs, since watch's callback reads `state`.
    std::copy(std::begin(regs), std::end(regs), state.begin());
    ++stateCount;
    if (recorder_) recorder_->StateRead(regs);
    if (onState) onState();
}

void MonitorSession::ShowSetup(const std::uint16_t (&regs)[protocol::kSetupRegCount]) {
    std::copy(std::begin(regs), std::end(regs), setup.begin());
    ++setupCount;
    if (recorder_) recorder_->SetupRead(regs);
}

void MonitorSession::ShowWriteResult(bool ok, const device::Task& task) {
    // Only single-register writes are journalled, with their register and value.
    if (recorder_ && task.kind == device::TaskKind::kWrite && task.count == 1) recorder_->WriteResult(ok, task.addr, task.data[0]);
    lastWriteOk = ok;
    ++writeResults;
}

int RunMonitorCommand(CtlContext& ctx) {
    switch (ctx.options.command) {
        case CtlCommand::kState: return RunState(ctx);
        case CtlCommand::kWatch: return RunWatch(ctx);
        case CtlCommand::kSettings: return RunSettings(ctx);
        case CtlCommand::kSet: return RunSet(ctx);
        // Every other command goes to RunControl, which rejects a command without a control as a
        // usage error.
        default: return RunControl(ctx);
    }
}

}  // namespace tools
