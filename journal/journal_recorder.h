// What the front ends call to keep the journal: the monitor window and
// brenvoltctl hand it every state and settings read, the connection's coming
// and going and each write's result; the updater window its update, checksum
// and start results. It derives the events, stamps them with the time, the
// controller's serial number and Modbus address, and stores them. The last
// state of each controller is kept in the journal, so a program started again
// carries on from it instead of starting blind.
// Its calls come from the thread that owns it (a window's main thread) and
// return at once: each is stamped with the time and handed to the journal's
// writer thread (journal_writer.h), which derives and stores the events, so
// a journal held by another program never holds up an alarm.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "journal/journal_event.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "journal/state_events.h"

namespace journal {

using SetupBlock = std::span<const std::uint16_t, protocol::kSetupRegCount>;

class JournalRecorder {
public:
    // Texts for the debug window: why the journal was set aside, why an
    // event could not be stored, that another program holds the journal
    // (kJournalHeldText) and that it is free again (kJournalFreedText).
    // Called on the owner's thread, from the calls below or DeliverNotices.
    using NoticeFn = std::function<void(const std::string&)>;
    using Clock = std::function<EventTime()>;

    // The events held back while a new connection's serial number is not yet
    // known: the monitor reads the state first and the settings (with the
    // serial number) in its next cycle. After this many state reads without
    // one the events are stored with the serial number unknown.
    static constexpr std::size_t kMaxHeldReads = 4;

    // The journal `journal.sqlite` in `dataDir` (with or without its
    // trailing '/').
    explicit JournalRecorder(const std::string& dataDir, NoticeFn notice = {}, Clock clock = TimeNow,
                             JournalLimits limits = {});
    ~JournalRecorder();

    // Starts the writer, which opens (or starts afresh) the journal on its
    // own thread; a notice tells when a damaged one was set aside, or when
    // none can be had (then every event is dropped, with one notice).
    void Start();
    const std::string& Path() const { return path_; }

    // Hands the writer's notices to NoticeFn on this thread (every call
    // below does it first).
    void DeliverNotices();
    // Called on the writer's thread when a notice waits, so that a window can
    // queue DeliverNotices on its own. Set before Start.
    void SetNoticeWake(std::function<void()> wake);
    // Waits up to `timeoutMs` until everything handed over so far is stored;
    // false with the reason when it is not (no journal to be had, or one
    // that another program holds). For a command that ends, and for tests.
    bool Flush(std::uint32_t timeoutMs, std::string& reason);

    // ---- the monitor and brenvoltctl ----
    // The Modbus address the controller is polled at; set before the thread
    // starts.
    void SetAddress(std::uint8_t address);
    // Status 6 "Устройство подключено ...": the controller answers.
    void Connected();
    // The thread has given the controller up (DeviceLost).
    void Lost();
    // Every state block read (ShowState).
    void StateRead(StateBlock regs);
    // Every settings block read (ShowSetup): the serial number, and the
    // values a settings write is recorded against.
    void SetupRead(SetupBlock regs);
    // The result of a single-register write (ShowWriteResult with the task's
    // register and value): a command (valves, alarm, cleaning, sound test)
    // or a setting, recorded with the value before it from the last settings
    // read.
    void WriteResult(bool ok, std::uint16_t reg, std::uint16_t value);

    // ---- the monitor window ----
    // The program has started (after Start), and is about to end: the
    // journal shows when no program kept it. At the start, a journal with
    // earlier events first gets "Нет данных с <its newest event> по <now>".
    void ProgramStarted();
    void ProgramClosed();

    // ---- the updater ----
    // The controller the updater's next events are about (serial number and
    // Modbus address, 0 for what is not known): what the application told
    // before its restart, both 0 once its boot loader is gone.
    void SetController(std::uint32_t serial, std::uint8_t address);
    // An update handed to the thread: the file and the installed and new
    // firmware versions ("1.2"; empty when not known).
    void UpdateBegun(const std::string& file, const std::string& installedVersion, const std::string& newVersion);
    // A result the updater thread reports (ShowResult): an update finished
    // or failed, the checksum read, the application started or not.
    void UpdaterResult(const std::string& resultText, bool ok);

    // Any event, stamped now with the controller as known.
    void Record(const std::string& kind, const std::string& text, const std::string& detail = "");
    // An event of another controller on the same line (serial 0: not known),
    // stamped with that one's serial number and address.
    void RecordFor(std::uint32_t serial, std::uint8_t address, const std::string& kind, const std::string& text);

private:
    using StateRegs = std::array<std::uint16_t, protocol::kStateRegCount>;
    struct HeldRead {
        EventTime time;
        StateRegs regs;
    };
    // Runs `job` on the writer's thread, after everything handed over before.
    void Later(std::function<void()> job);

    // ---- on the writer's thread only: the state the events derive from ----
    void Put(const EventTime& time, const std::string& kind, const std::string& text, const std::string& detail);
    void OnConnected(const EventTime& time);
    void OnLost(const EventTime& time);
    void OnStateRead(const EventTime& time, const StateRegs& regs);
    void OnSetupRead(const std::array<std::uint16_t, protocol::kSetupRegCount>& regs);
    void OnWriteResult(const EventTime& time, bool ok, std::uint16_t reg, std::uint16_t value);
    void OnUpdateBegun(const EventTime& time, const std::string& file, const std::string& versions);
    void OnUpdaterResult(const EventTime& time, const std::string& text, bool ok);
    void OnProgramStarted(const EventTime& time);
    // An event of the program itself, with no controller.
    void PutProgram(const EventTime& time, const std::string& kind, const std::string& text);
    void Derive(const EventTime& time, const StateRegs& regs);
    void ReleaseHeld();
    void LoadPrevious();

    const std::string path_;
    NoticeFn notice_;
    Clock clock_;
    // The user's, as the windows write seconds ("6,300 с" on a Russian
    // system): one rule for the state page and the journal.
    const char decimalSep_;

    std::uint8_t address_ = 0;
    bool connected_ = false;
    bool serialKnown_ = false;   // a settings read since the connection came
    std::uint32_t serial_ = 0;
    std::uint32_t lastSerial_ = 0;  // of the controller the previous state belongs to
    bool havePrevious_ = false;
    std::array<std::uint16_t, protocol::kStateRegCount> previous_{};
    bool haveSetup_ = false;
    std::array<std::uint16_t, protocol::kSetupRegCount> setup_{};
    // Events of a new connection before its serial number is known.
    bool connectedHeld_ = false;
    EventTime connectedTime_;
    std::vector<HeldRead> held_;

    // The update under way (for the result's event).
    std::string updateFile_;
    std::string updateVersions_;

    // Last: it runs the jobs that use everything above, and ends first.
    JournalWriter writer_;
};

}  // namespace journal
