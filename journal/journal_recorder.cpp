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

std::string JournalPath(const std::string& dataDir) {
    if (dataDir.empty()) return kJournalFileName;
    return platform::JoinPath(dataDir, kJournalFileName);
}

// The commands of the control page by register and value, named for the
// journal (the buttons' captions alone say too little).
const char* CommandName(std::uint16_t reg, std::uint16_t value) {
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
    const char* name = CommandRegisterName(reg);
    return "запись " + std::to_string(value) + " в регистр " + std::to_string(reg) +
           (name ? std::string(" (") + name + ")" : std::string());
}

// The settings by register, with the captions of the settings page.
const char* SettingName(std::uint16_t reg) {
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
    switch (reg) {
        case MotorTime: return device::MsAsSecShortText(value, decimalSep);
        case Config0: return (value & kConfigValvesInTurn) ? "По очереди" : "Одновременно";
        default: return std::to_string(value);
    }
}

// "1.2 → 1.3", or what of it is known.
std::string Versions(const std::string& from, const std::string& to) {
    if (from.empty() && to.empty()) return "";
    return (from.empty() ? "?" : from) + " → " + (to.empty() ? "?" : to);
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StartsWith(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

}  // namespace

JournalRecorder::JournalRecorder(const std::string& dataDir, NoticeFn n, Clock c, JournalLimits limits)
    : path(JournalPath(dataDir)),
      notice(std::move(n)),
      clock(c ? std::move(c) : Clock(TimeNow)),
      decimalSep(platform::DecimalSeparator()),
      writer(path, limits, UnixNow) {}

JournalRecorder::~JournalRecorder() {
    // A connection that never told its serial number still leaves its events.
    Later([this] {
        if (!held.empty() || connectedHeld) ReleaseHeld();
    });
    writer.Stop();
}

void JournalRecorder::Start() { writer.Start(); }

void JournalRecorder::SetNoticeWake(std::function<void()> wake) { writer.SetNoticeWake(std::move(wake)); }

void JournalRecorder::DeliverNotices() {
    if (!notice) return;
    for (const std::string& text : writer.TakeNotices()) notice(text);
}

bool JournalRecorder::Flush(std::uint32_t timeoutMs, std::string& reason) {
    const bool ok = writer.Flush(timeoutMs, reason);
    DeliverNotices();
    return ok;
}

void JournalRecorder::Later(std::function<void()> job) {
    DeliverNotices();
    writer.Post(std::move(job));
}

void JournalRecorder::Put(const EventTime& time, const std::string& kind, const std::string& text,
                          const std::string& detail) {
    JournalEvent e;
    e.time = time;
    e.serial = serialKnown ? serial : 0;
    e.address = address;
    e.kind = kind;
    e.text = text;
    e.detail = detail;
    writer.Put(std::move(e));
}

void JournalRecorder::Record(const std::string& kind, const std::string& text, const std::string& detail) {
    const EventTime time = clock();
    Later([=, this] { Put(time, kind, text, detail); });
}

void JournalRecorder::RecordFor(std::uint32_t s, std::uint8_t a, const std::string& kind, const std::string& text) {
    JournalEvent e;
    e.time = clock();
    e.serial = s;
    e.address = a;
    e.kind = kind;
    e.text = text;
    Later([this, e]() mutable { writer.Put(std::move(e)); });
}

void JournalRecorder::SetAddress(std::uint8_t a) {
    Later([this, a] { address = a; });
}

void JournalRecorder::SetController(std::uint32_t s, std::uint8_t a) {
    Later([this, s, a] {
        serial = s;
        serialKnown = s != 0;
        address = a;
    });
}

void JournalRecorder::Connected() {
    const EventTime time = clock();
    Later([this, time] { OnConnected(time); });
}

void JournalRecorder::Lost() {
    const EventTime time = clock();
    Later([this, time] { OnLost(time); });
}

void JournalRecorder::StateRead(StateBlock regs) {
    StateRegs copy{};
    std::copy(regs.begin(), regs.end(), copy.begin());
    const EventTime time = clock();
    Later([this, time, copy] { OnStateRead(time, copy); });
}

void JournalRecorder::SetupRead(SetupBlock regs) {
    std::array<std::uint16_t, kSetupRegCount> copy{};
    std::copy(regs.begin(), regs.end(), copy.begin());
    Later([this, copy] { OnSetupRead(copy); });
}

void JournalRecorder::WriteResult(bool ok, std::uint16_t reg, std::uint16_t value) {
    const EventTime time = clock();
    Later([=, this] { OnWriteResult(time, ok, reg, value); });
}

void JournalRecorder::UpdateBegun(const std::string& file, const std::string& installedVersion,
                                  const std::string& newVersion) {
    const EventTime time = clock();
    const std::string versions = Versions(installedVersion, newVersion);
    Later([=, this] { OnUpdateBegun(time, file, versions); });
}

void JournalRecorder::UpdaterResult(const std::string& text, bool ok) {
    const EventTime time = clock();
    Later([=, this] { OnUpdaterResult(time, text, ok); });
}

void JournalRecorder::ProgramStarted() {
    const EventTime time = clock();
    Later([this, time] { OnProgramStarted(time); });
}

void JournalRecorder::ProgramClosed() {
    const EventTime time = clock();
    Later([this, time] { PutProgram(time, kind::kProgramEnd, "Программа закрыта"); });
}

void JournalRecorder::PutProgram(const EventTime& time, const std::string& kind, const std::string& text) {
    JournalEvent e;
    e.time = time;
    e.kind = kind;
    e.text = text;
    writer.Put(std::move(e));
}

void JournalRecorder::OnProgramStarted(const EventTime& time) {
    JournalEvent newest;
    if (writer.NewestEvent(newest) && newest.time.unix < time.unix)
        PutProgram(time, kind::kGap, "Нет данных с " + newest.time.local + " по " + time.local);
    PutProgram(time, kind::kProgramStart, "Программа запущена");
}

void JournalRecorder::OnConnected(const EventTime& time) {
    if (connected) return;
    connected = true;
    serialKnown = false;
    connectedHeld = true;
    connectedTime = time;
}

void JournalRecorder::OnLost(const EventTime& time) {
    if (!connected) return;
    // What the lost connection still held back goes first.
    if (!held.empty() || connectedHeld) ReleaseHeld();
    Put(time, kind::kLost, "Связь с контроллером потеряна", "");
    connected = false;
    serialKnown = false;
}

void JournalRecorder::Derive(const EventTime& time, const StateRegs& regs) {
    const StateBlock before(previous);
    const bool first = !havePrevious;
    const std::vector<DerivedEvent> events = EventsBetween(havePrevious ? &before : nullptr, StateBlock(regs), decimalSep);
    for (const DerivedEvent& e : events) Put(time, e.kind, e.text, e.detail);
    previous = regs;
    havePrevious = true;
    // Kept for the next start only when it says something new: not a write
    // every poll.
    if (serialKnown && (first || !events.empty()))
        writer.SaveLastState(serial, std::vector<std::uint16_t>(regs.begin(), regs.end()));
}

void JournalRecorder::LoadPrevious() {
    std::vector<std::uint16_t> regs;
    if (!serialKnown || !writer.LoadLastState(serial, regs) || regs.size() != kStateRegCount) return;
    std::copy(regs.begin(), regs.end(), previous.begin());
    havePrevious = true;
}

void JournalRecorder::ReleaseHeld() {
    // Another controller at the address: its first read is not a change
    // from the last one's.
    if (serialKnown && havePrevious && lastSerial != 0 && serial != lastSerial) havePrevious = false;
    // A controller first seen by this program: its last state from the
    // journal, when an earlier run kept one.
    if (!havePrevious) LoadPrevious();
    if (serialKnown) lastSerial = serial;
    if (connectedHeld) {
        Put(connectedTime, kind::kConnected, "Контроллер подключён", "");
        connectedHeld = false;
    }
    for (const HeldRead& r : held) Derive(r.time, r.regs);
    held.clear();
}

void JournalRecorder::OnStateRead(const EventTime& time, const StateRegs& regs) {
    if (!connected) OnConnected(time);
    if (!serialKnown) {
        held.push_back({time, regs});
        if (held.size() >= kMaxHeldReads) ReleaseHeld();
        return;
    }
    Derive(time, regs);
}

void JournalRecorder::OnSetupRead(const std::array<std::uint16_t, kSetupRegCount>& regs) {
    setup = regs;
    haveSetup = true;
    serial = static_cast<std::uint32_t>(regs[SerNumHi]) << 16 | regs[SerNumLo];
    if (!serialKnown) {
        serialKnown = true;
        ReleaseHeld();
    }
}

void JournalRecorder::OnWriteResult(const EventTime& time, bool ok, std::uint16_t reg, std::uint16_t value) {
    const std::string result = ok ? "выполнено" : "не выполнено";
    const std::string detail = WriteDetail(reg, value);
    if (const char* command = CommandName(reg, value)) {
        Put(time, kind::kCommand, "Команда \"" + std::string(command) + "\": " + result, detail);
        return;
    }
    if (const char* setting = SettingName(reg)) {
        const std::string before = haveSetup ? SettingValue(reg, setup[reg], decimalSep) : "?";
        Put(time, kind::kSettings,
               "Настройка \"" + std::string(setting) + "\": " + before + " → " + SettingValue(reg, value, decimalSep) + ", " +
                   result,
               "регистр " + std::to_string(reg) + ": " + (haveSetup ? std::to_string(setup[reg]) : "?") + " → " +
                   std::to_string(value));
        if (ok) setup[reg] = value;
        return;
    }
    Put(time, kind::kCommand, "Запись регистра " + std::to_string(reg) + ": " + result, detail);
}

void JournalRecorder::OnUpdateBegun(const EventTime& time, const std::string& file, const std::string& versions) {
    updateFile = file;
    updateVersions = versions;
    const std::string shown = updateVersions.empty() ? "" : ", версия " + updateVersions;
    Put(time, kind::kUpdate, "Обновление ПО начато: " + FileName(file) + shown, file);
}

void JournalRecorder::OnUpdaterResult(const EventTime& time, const std::string& text, bool ok) {
    // The updater thread's result texts: a first line that says what it is
    // about, and lines of explanation after it.
    const std::size_t lineEnd = text.find('\n');
    const std::string first = text.substr(0, lineEnd);
    std::string rest = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
    std::replace(rest.begin(), rest.end(), '\n', ' ');
    const auto about = [](std::string line) {
        // "Обновление ПО выполнено успешно ..." -> "Обновление ПО выполнено успешно"
        while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
        return line;
    };
    const bool update = StartsWith(first, "Обновление ПО") || StartsWith(first, "Не удалось обновить ПО") ||
                        StartsWith(first, "ПО записано");
    if (update) {
        const std::string versions = updateVersions.empty() ? "" : ", версия " + updateVersions;
        const std::string file = updateFile.empty() ? "" : ": " + FileName(updateFile) + versions;
        std::string detail = updateFile;
        if (!rest.empty()) detail += (detail.empty() ? "" : "; ") + rest;
        Put(time, kind::kUpdate, about(first) + file, detail);
        updateFile.clear();
        updateVersions.clear();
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
