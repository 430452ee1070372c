// The journal's recorder: events from the front ends' reports.
#include "journal/journal_recorder.h"

#include <algorithm>
#include <utility>

#include "device/state_model.h"
#include "platform/decimal_separator.h"
#include "platform/path.h"

namespace journal {

namespace {

using namespace protocol;

// An empty dataDir leaves the bare file name, which resolves against the working folder; any other
// folder is joined to the name by JoinPath.
std::string JournalPath(const std::string& dataDir) {
    if (dataDir.empty()) return kJournalFileName;
    return platform::JoinPath(dataDir, kJournalFileName);
}

// The commands of the control page by register and value, named for the
// journal (the buttons' captions alone say too little).
const char* CommandName(std::uint16_t reg, std::uint16_t value) {
    // A value the control page does not send for a register (valves with 2, say) gives null, so
    // OnWriteResult goes on to the settings check and then to the plain register-write text; the
    // sound test is named whatever its value.
    switch (reg) {
        case ValveCmd: return value == 0 ? "Открыть клапаны" : value == 1 ? "Закрыть клапаны" : nullptr;
        case AlarmCmd: return value == 0 ? "Остановить аварию" : nullptr;
        case CleanCmd: return value == 1 ? "Начать \"Уборку\"" : value == 0 ? "Завершить \"Уборку\"" : nullptr;
        case BeepCmd: return "Проверка звука";
        default: return nullptr;
    }
}

// What a command register does, for the detail: the register and value
// stay beside it for whoever reads the numbers.
const char* CommandRegisterName(std::uint16_t reg) {
    switch (reg) {
        case ValveCmd: return "управление клапанами";
        case AlarmCmd: return "остановка аварии";
        case CleanCmd: return "режим \"Уборка\"";
        case BeepCmd: return "проверка звука";
        default: return nullptr;
    }
}

// "запись 1 в регистр 1 (управление клапанами)".
std::string WriteDetail(std::uint16_t reg, std::uint16_t value) {
    // A register outside the four command registers has no name, and the detail ends after the
    // register number with no bracketed part.
    const char* name = CommandRegisterName(reg);
    return "запись " + std::to_string(value) + " в регистр " + std::to_string(reg) +
           (name ? std::string(" (") + name + ")" : std::string());
}

// The settings by register, with the captions of the settings page.
const char* SettingName(std::uint16_t reg) {
    // Null means the register is not a setting. OnWriteResult then records the write as a plain
    // register write.
    switch (reg) {
        case ModbusAdr: return "Адрес MODBUS";
        case MotorTime: return "Длительность управления клапаном, с";
        case AlarmTime: return "Длительность звукового сигнала \"Авария\", мин";
        case SensorTime: return "Длительность задержки появления аварии, мс";
        case CleanTime: return "Длительность режима \"Уборка\", с";
        case Config0: return "Управление двумя клапанами";
        default: return nullptr;
    }
}

// A setting's value as the settings page shows it.
std::string SettingValue(std::uint16_t reg, std::uint16_t value, char decimalSep) {
    // MotorTime is held in milliseconds and shown as seconds with the user's separator. Config0 is
    // a bit set of which only kConfigValvesInTurn is shown. Any other setting shows its raw
    // decimal value.
    switch (reg) {
        case MotorTime: return device::MsAsSecShortText(value, decimalSep);
        case Config0: return (value & kConfigValvesInTurn) ? "По очереди" : "Одновременно";
        default: return std::to_string(value);
    }
}

// "1.2 → 1.3", or what of it is known.
std::string Versions(const std::string& from, const std::string& to) {
    // Versions("1.2", "") gives "1.2 → ?". Both empty give an empty string, which OnUpdateBegun
    // and OnUpdaterResult take as no version to show.
    if (from.empty() && to.empty()) return "";
    return (from.empty() ? "?" : from) + " → " + (to.empty() ? "?" : to);
}

std::string FileName(const std::string& path) {
    // Both separators are looked for, so Windows and Unix paths both reduce to their last part. A
    // path with neither comes back whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// rfind from position 0 only tries a match at the very start, so this is a prefix test.
bool StartsWith(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

}  // namespace

// A null Clock falls back to TimeNow. The decimal separator is read once, here. The writer gets
// UnixNow rather than clock_, and it is built after path_ by member order, so path_ is already set
// when it is passed in.
JournalRecorder::JournalRecorder(const std::string& dataDir, NoticeFn n, Clock c, JournalLimits limits)
    : path_(JournalPath(dataDir)),
      notice_(std::move(n)),
      clock_(c ? std::move(c) : Clock(TimeNow)),
      decimalSep_(platform::DecimalSeparator()),
      writer_(path_, limits, UnixNow) {}

JournalRecorder::~JournalRecorder() {
    // A connection that never told its serial number still leaves its events.
    Later([this] {
        if (!held_.empty() || connectedHeld_) ReleaseHeld();
    });
    writer_.Stop();
}

void JournalRecorder::Start() { writer_.Start(); }

void JournalRecorder::SetNoticeWake(std::function<void()> wake) { writer_.SetNoticeWake(std::move(wake)); }

// Without a NoticeFn the writer's notices are never taken.
void JournalRecorder::DeliverNotices() {
    if (!notice_) return;
    for (const std::string& text : writer_.TakeNotices()) notice_(text);
}

// Notices raised while waiting reach NoticeFn before the result is returned.
bool JournalRecorder::Flush(std::uint32_t timeoutMs, std::string& reason) {
    const bool ok = writer_.Flush(timeoutMs, reason);
    DeliverNotices();
    return ok;
}

// Every public call passes through here, so notices are delivered at each call, and the jobs run
// in the order the calls were made.
void JournalRecorder::Later(std::function<void()> job) {
    DeliverNotices();
    writer_.Post(std::move(job));
}

// Writer's thread only. The serial number is 0 until a settings read (or SetController) has made
// it known, and the address is whatever was set last.
void JournalRecorder::Put(const EventTime& time, const std::string& kind, const std::string& text,
                          const std::string& detail) {
    JournalEvent e;
    e.time = time;
    e.serial = serialKnown_ ? serial_ : 0;
    e.address = address_;
    e.kind = kind;
    e.text = text;
    e.detail = detail;
    writer_.Put(std::move(e));
}

void JournalRecorder::Record(const std::string& kind, const std::string& text, const std::string& detail) {
    // The time is taken on the calling thread, not when the job runs, so a slow writer does not
    // shift the stamp. The strings are captured by value.
    const EventTime time = clock_();
    Later([=, this] { Put(time, kind, text, detail); });
}

void JournalRecorder::RecordFor(std::uint32_t s, std::uint8_t a, const std::string& kind, const std::string& text) {
    // Unlike Record, the serial number and address come from the arguments, so the event is
    // complete here and only handed over.
    JournalEvent e;
    e.time = clock_();
    e.serial = s;
    e.address = a;
    e.kind = kind;
    e.text = text;
    Later([this, e]() mutable { writer_.Put(std::move(e)); });
}

void JournalRecorder::SetAddress(std::uint8_t a) {
    Later([this, a] { address_ = a; });
}

void JournalRecorder::SetController(std::uint32_t s, std::uint8_t a) {
    // A serial number of 0 leaves serialKnown_ false, so Put stamps 0.
    Later([this, s, a] {
        serial_ = s;
        serialKnown_ = s != 0;
        address_ = a;
    });
}

void JournalRecorder::Connected() {
    const EventTime time = clock_();
    Later([this, time] { OnConnected(time); });
}

void JournalRecorder::Lost() {
    const EventTime time = clock_();
    Later([this, time] { OnLost(time); });
}

void JournalRecorder::StateRead(StateBlock regs) {
    // StateBlock is a span over the caller's buffer, so the registers are copied into an array the
    // job owns.
    StateRegs copy{};
    std::copy(regs.begin(), regs.end(), copy.begin());
    const EventTime time = clock_();
    Later([this, time, copy] { OnStateRead(time, copy); });
}

void JournalRecorder::SetupRead(SetupBlock regs) {
    // Copied for the same reason as in StateRead.
    std::array<std::uint16_t, kSetupRegCount> copy{};
    std::copy(regs.begin(), regs.end(), copy.begin());
    Later([this, copy] { OnSetupRead(copy); });
}

void JournalRecorder::WriteResult(bool ok, std::uint16_t reg, std::uint16_t value) {
    const EventTime time = clock_();
    Later([=, this] { OnWriteResult(time, ok, reg, value); });
}

void JournalRecorder::UpdateBegun(const std::string& file, const std::string& installedVersion,
                                  const std::string& newVersion) {
    const EventTime time = clock_();
    // Computed now, so the job carries one short string instead of two versions.
    const std::string versions = Versions(installedVersion, newVersion);
    Later([=, this] { OnUpdateBegun(time, file, versions); });
}

void JournalRecorder::UpdaterResult(const std::string& text, bool ok) {
    const EventTime time = clock_();
    Later([=, this] { OnUpdaterResult(time, text, ok); });
}

void JournalRecorder::ProgramStarted() {
    const EventTime time = clock_();
    Later([this, time] { OnProgramStarted(time); });
}

void JournalRecorder::ProgramClosed() {
    const EventTime time = clock_();
    Later([this, time] { PutProgram(time, kind::kProgramEnd, "Программа закрыта"); });
}

// Serial and address keep JournalEvent's defaults: the event belongs to the program, not to a
// controller.
void JournalRecorder::PutProgram(const EventTime& time, const std::string& kind, const std::string& text) {
    JournalEvent e;
    e.time = time;
    e.kind = kind;
    e.text = text;
    writer_.Put(std::move(e));
}

void JournalRecorder::OnProgramStarted(const EventTime& time) {
    JournalEvent newest;
    // A gap is written only when the newest stored event is older than now. An empty journal, or a
    // newest event stamped at or after now, gives only the start event.
    if (writer_.NewestEvent(newest) && newest.time.unix < time.unix)
        PutProgram(time, kind::kGap, "Нет данных с " + newest.time.local + " по " + time.local);
    PutProgram(time, kind::kProgramStart, "Программа запущена");
}

void JournalRecorder::OnConnected(const EventTime& time) {
    // A second Connected without a Lost is ignored. The connected event is not stored yet: its
    // time waits in connectedTime_ until the serial number is known, so that the event carries it.
    if (connected_) return;
    connected_ = true;
    serialKnown_ = false;
    connectedHeld_ = true;
    connectedTime_ = time;
}

void JournalRecorder::OnLost(const EventTime& time) {
    // A Lost with no connection is ignored.
    if (!connected_) return;
    // What the lost connection still held back goes first.
    if (!held_.empty() || connectedHeld_) ReleaseHeld();
    Put(time, kind::kLost, "Связь с контроллером потеряна", "");
    connected_ = false;
    // Cleared so the next connection waits for its own settings read.
    serialKnown_ = false;
}

void JournalRecorder::Derive(const EventTime& time, const StateRegs& regs) {
    const StateBlock before(previous_);
    const bool first = !havePrevious_;
    // With no previous state, EventsBetween gets null in place of the earlier block.
    const std::vector<DerivedEvent> events = EventsBetween(havePrevious_ ? &before : nullptr, StateBlock(regs), decimalSep_);
    for (const DerivedEvent& e : events) Put(time, e.kind, e.text, e.detail);
    // Each read is compared only with the one just before it.
    previous_ = regs;
    havePrevious_ = true;
    // Kept for the next start only when it says something new: not a write
    // every poll.
    if (serialKnown_ && (first || !events.empty()))
        writer_.SaveLastState(serial_, std::vector<std::uint16_t>(regs.begin(), regs.end()));
}

void JournalRecorder::LoadPrevious() {
    std::vector<std::uint16_t> regs;
    // Only a stored row of exactly kStateRegCount registers is taken. Any other length, a missing
    // row or an unknown serial number leaves havePrevious_ false.
    if (!serialKnown_ || !writer_.LoadLastState(serial_, regs) || regs.size() != kStateRegCount) return;
    std::copy(regs.begin(), regs.end(), previous_.begin());
    havePrevious_ = true;
}

// Order matters here: the previous state is settled first, then the connected event is written,
// then the held reads are derived in arrival order. The journal thus shows the connection before
// any change seen on it.
void JournalRecorder::ReleaseHeld() {
    // Another controller at the address: its first read is not a change
    // from the last one's.
    if (serialKnown_ && havePrevious_ && lastSerial_ != 0 && serial_ != lastSerial_) havePrevious_ = false;
    // A controller first seen by this program: its last state from the
    // journal, when an earlier run kept one.
    if (!havePrevious_) LoadPrevious();
    // With the serial number still unknown (the held limit was reached), lastSerial_ keeps the
    // last known controller for the next comparison.
    if (serialKnown_) lastSerial_ = serial_;
    if (connectedHeld_) {
        Put(connectedTime_, kind::kConnected, "Контроллер подключён", "");
        connectedHeld_ = false;
    }
    for (const HeldRead& r : held_) Derive(r.time, r.regs);
    held_.clear();
}

void JournalRecorder::OnStateRead(const EventTime& time, const StateRegs& regs) {
    // A state read with no Connected before it still opens a connection.
    if (!connected_) OnConnected(time);
    if (!serialKnown_) {
        held_.push_back({time, regs});
        // Reads 1 to 3 are held. The fourth brings the count to 4 and releases them all with
        // serial 0. As serialKnown_ stays false, later reads are held again in groups of four
        // until a settings read comes.
        if (held_.size() >= kMaxHeldReads) ReleaseHeld();
        return;
    }
    Derive(time, regs);
}

void JournalRecorder::OnSetupRead(const std::array<std::uint16_t, kSetupRegCount>& regs) {
    setup_ = regs;
    haveSetup_ = true;
    // Example: SerNumHi 0x0001 and SerNumLo 0x0002 give 65538. serial_ is refreshed on every
    // settings read, but held events are released only on the first read after a connection.
    serial_ = static_cast<std::uint32_t>(regs[SerNumHi]) << 16 | regs[SerNumLo];
    if (!serialKnown_) {
        serialKnown_ = true;
        ReleaseHeld();
    }
}

void JournalRecorder::OnWriteResult(const EventTime& time, bool ok, std::uint16_t reg, std::uint16_t value) {
    const std::string result = ok ? "выполнено" : "не выполнено";
    const std::string detail = WriteDetail(reg, value);
    // Checked in this order: command, then setting, then plain register write.
    if (const char* command = CommandName(reg, value)) {
        Put(time, kind::kCommand, "Команда \"" + std::string(command) + "\": " + result, detail);
        return;
    }
    if (const char* setting = SettingName(reg)) {
        // The value before comes from the last settings read, or "?" if none. Example: setup_
        // holds 6300 for MotorTime and 7000 is written with success; the detail reads "регистр R:
        // 6300 → 7000".
        const std::string before = haveSetup_ ? SettingValue(reg, setup_[reg], decimalSep_) : "?";
        Put(time, kind::kSettings,
               "Настройка \"" + std::string(setting) + "\": " + before + " → " + SettingValue(reg, value, decimalSep_) + ", " +
                   result,
               "регистр " + std::to_string(reg) + ": " + (haveSetup_ ? std::to_string(setup_[reg]) : "?") + " → " +
                   std::to_string(value));
        // Only a successful write updates setup_, so a failed one leaves the old value as the next
        // write's "before".
        if (ok) setup_[reg] = value;
        return;
    }
    Put(time, kind::kCommand, "Запись регистра " + std::to_string(reg) + ": " + result, detail);
}

void JournalRecorder::OnUpdateBegun(const EventTime& time, const std::string& file, const std::string& versions) {
    // Kept for the result event that follows. The text shows only the file name, while the detail
    // keeps the full path.
    updateFile_ = file;
    updateVersions_ = versions;
    const std::string shown = updateVersions_.empty() ? "" : ", версия " + updateVersions_;
    Put(time, kind::kUpdate, "Обновление ПО начато: " + FileName(file) + shown, file);
}

void JournalRecorder::OnUpdaterResult(const EventTime& time, const std::string& text, bool ok) {
    // The updater thread's result texts: a first line that says what it is
    // about, and lines of explanation after it.
    const std::size_t lineEnd = text.find('\n');
    // With no newline, substr(0, npos) takes the whole text, and rest stays empty.
    const std::string first = text.substr(0, lineEnd);
    std::string rest = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
    // Newlines become spaces so the detail stays on one line.
    std::replace(rest.begin(), rest.end(), '\n', ' ');
    const auto about = [](std::string line) {
        // "Обновление ПО выполнено успешно ..." -> "Обновление ПО выполнено успешно"
        while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
        return line;
    };
    // The first line's prefix decides the event kind.
    const bool update = StartsWith(first, "Обновление ПО") || StartsWith(first, "Не удалось обновить ПО") ||
                        StartsWith(first, "ПО записано");
    if (update) {
        const std::string versions = updateVersions_.empty() ? "" : ", версия " + updateVersions_;
        const std::string file = updateFile_.empty() ? "" : ": " + FileName(updateFile_) + versions;
        std::string detail = updateFile_;
        // The path and the explanation are joined with "; ", and either may be missing.
        if (!rest.empty()) detail += (detail.empty() ? "" : "; ") + rest;
        Put(time, kind::kUpdate, about(first) + file, detail);
        // Cleared so a later update result is not tied to this file.
        updateFile_.clear();
        updateVersions_.clear();
        return;
    }
    if (StartsWith(first, "Приложение") || StartsWith(first, "Не удалось запустить приложение")) {
        Put(time, kind::kAppStart, first, rest);
        return;
    }
    if (StartsWith(first, "Контрольная сумма ПО") || StartsWith(first, "Програмное обеспечение") ||
        StartsWith(first, "Не удалось прочитать контрольную сумму")) {
        Put(time, kind::kChecksum, first, rest);
        return;
    }
    // A result of some later kind: kept all the same.
    Put(time, kind::kCommand, first, rest.empty() ? (ok ? "выполнено" : "не выполнено") : rest);
}

}  // namespace journal
