// What the front ends call to keep the journal: the monitor window and
// brenvoltctl hand it every state and settings read, the connection's coming
// and going and each write's result; the updater window its update, checksum
// and start results. It derives the events, stamps them with the time, the
// controller's serial number and Modbus address, and stores them. The last
// state of each controller is kept in the journal, so a program started again
// carries on from it instead of starting blind. Runs on the
// thread that owns it (a window's main thread); not shared between threads.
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
#include "journal/state_events.h"

namespace journal {

using SetupBlock = std::span<const std::uint16_t, modbus::kSetupRegCount>;

class JournalRecorder {
public:
    // Texts for the debug window: why the journal was set aside, or why an
    // event could not be stored.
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

    // Opens (or starts afresh) the journal; a notice tells when a damaged
    // one was set aside. False when no journal can be had: then every event
    // is dropped, with one notice.
    bool Open();
    JournalStore& Store() { return store; }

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

    // ---- the updater ----
    // An update handed to the thread: the file and the installed and new
    // firmware versions ("1.2"; empty when not known).
    void UpdateBegun(const std::string& file, const std::string& installedVersion, const std::string& newVersion);
    // A result the updater thread reports (ShowResult): an update finished
    // or failed, the checksum read, the application started or not.
    void UpdaterResult(const std::string& resultText, bool ok);

    // Any event, stamped now with the controller as known.
    bool Record(const std::string& kind, const std::string& text, const std::string& detail = "");

private:
    struct HeldRead {
        EventTime time;
        std::array<std::uint16_t, modbus::kStateRegCount> regs;
    };
    bool Put(const EventTime& time, const std::string& kind, const std::string& text, const std::string& detail);
    void Derive(const EventTime& time, const std::array<std::uint16_t, modbus::kStateRegCount>& regs);
    void ReleaseHeld();
    void LoadPrevious();
    void PostNotice(const std::string& text);

    JournalStore store;
    NoticeFn notice;
    Clock clock;
    bool dropNoticed = false;

    std::uint8_t address = 0;
    bool connected = false;
    bool serialKnown = false;   // a settings read since the connection came
    std::uint32_t serial = 0;
    std::uint32_t lastSerial = 0;  // of the controller the previous state belongs to
    bool havePrevious = false;
    std::array<std::uint16_t, modbus::kStateRegCount> previous{};
    bool haveSetup = false;
    std::array<std::uint16_t, modbus::kSetupRegCount> setup{};
    // Events of a new connection before its serial number is known.
    bool connectedHeld = false;
    EventTime connectedTime;
    std::vector<HeldRead> held;

    // The update under way (for the result's event).
    std::string updateFile;
    std::string updateVersions;
};

}  // namespace journal
