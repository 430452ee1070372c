// The bridge between the lines and the MQTT broker: it keeps what is known of
// every controller (its serial number is its key on the broker), publishes
// discovery, availability, state and settings, and turns the commands that
// arrive into queued writes on the controller's line. The MQTT client itself
// stays outside: the service is handed a way to publish, and the client's
// callbacks call OnConnected and OnMessage.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_config.h"
#include "bridge/firmware_folder.h"
#include "bridge/firmware_update.h"
#include "bridge/known_controllers.h"
#include "bridge/line_poller.h"
#include "bridge/log_throttle.h"
#include "bridge/payloads.h"

namespace bridge {

// Log levels as syslog numbers them.
enum LogLevel : int { kLogError = 3, kLogWarning = 4, kLogInfo = 6, kLogDebug = 7 };

class BridgeService final : public ILineReports {
public:
    using PublishFn = std::function<bool(const std::string& topic, const std::string& payload, bool retain)>;
    using LogFn = std::function<void(int level, const std::string& line)>;

    // Accepted commands logged per controller and minute; the rest counted.
    static constexpr std::uint32_t kCommandsLogged = 20;
    // State and settings are published again after this long without a change.
    static constexpr std::uint32_t kRefreshMs = 60000;
    // A change of the missed replies waits this long after the last
    // diagnostics message; the time of the last reply alone waits kRefreshMs.
    static constexpr std::uint32_t kDiagnosticsMs = 5000;
    // How long the first connection waits for the retained record of the
    // controllers announced before (the broker hands it over at once when it
    // has one), and how often the record's reply times are renewed.
    static constexpr std::uint32_t kRecordWaitMs = 3000;
    static constexpr std::uint32_t kRecordRefreshMs = 3600000;

    BridgeService(BridgeConfig config, PublishFn publish, LogFn log);
    ~BridgeService() override;

    // How often the firmware folder is read again, for files put there or
    // taken away while the bridge runs.
    static constexpr std::uint32_t kFirmwareScanMs = 10000;

    // Before Start: the per-controller update sequence that the install
    // command of the update entity runs; without one the command is refused.
    void SetFirmwareInstaller(FirmwareInstaller installer);
    // Reads the firmware folder (at Start, then from Tick every
    // kFirmwareScanMs) without holding up a state read: the disk is read
    // first, the result taken over after. Logs each skipped file and a
    // folder that cannot be read once per reason.
    void RescanFirmware();

    // For BASE/bridge/<clientId>/info and the bridge's own device; before Start.
    void SetIdentity(const std::string& version, const std::string& configFile);

    // Starts one poll thread per line. False, with the reason, when the
    // system refuses a thread.
    bool Start(std::string& error);
    // Ends the poll threads. Idempotent.
    void Stop();

    // What to subscribe to: the commands and Home Assistant's status.
    std::vector<std::string> Subscriptions() const;
    // The bridge's own availability topic (the connection's last will).
    std::string WillTopic() const;
    // After every (re)connect of the broker: the bridge "online", then
    // discovery, availability, state and settings of every known controller.
    void OnConnected();
    // `retained`: the broker kept it. A command is an event: a retained one
    // is never carried out, but named on the error topic and cleared, so
    // that no later subscription brings it back.
    void OnMessage(const std::string& topic, const std::string& payload, bool retained = false);
    // The restart button was pressed: the program is to end, to be started
    // again by its service manager.
    bool RestartWanted() const { return restartWanted_.load(); }
    // Every second from the main loop: the record of the controllers once
    // its wait is over, and renewed now and then.
    void Tick();
    // For the clean end: "offline" on every availability topic, and the
    // bridge's state topic.
    std::vector<std::pair<std::string, std::string>> OfflineMessages() const;

    // ILineReports
    void SetupRead(std::size_t line, std::uint8_t address, device::SetupBlock setup) override;
    void StateRead(std::size_t line, std::uint8_t address, device::StateBlock state, device::SetupBlock setup,
                   bool commandFresh) override;
    void Availability(std::size_t line, std::uint8_t address, bool online) override;
    void ReadMissed(std::size_t line, std::uint8_t address, bool badReply) override;
    void WriteDone(std::size_t line, std::uint8_t address, bool ok, const device::RegisterWrite& write) override;
    void LineStatus(std::size_t line, transport::LinkStatus status, const std::string& note) override;
    void LineText(std::size_t line, const std::string& text) override;

private:
    struct Controller {
        std::size_t line = 0;
        std::uint8_t address = 0;
        std::string name;
        std::uint32_t serial = 0;
        bool serialKnown = false;
        bool online = false;
        bool stateKnown = false;
        bool announced = false;  // discovery and "online" published on this broker connection
        // A serial number another controller of the config has already: the
        // warning is said once, nothing published for this one.
        std::optional<std::uint32_t> refusedSerial;
        std::array<std::uint16_t, protocol::kStateRegCount> state{};
        std::array<std::uint16_t, protocol::kSetupRegCount> setup{};
        bool commandFresh = false;  // setup[ValveCmd] read since the valves set off
        // The end switch each valve was last seen on (true: closed end).
        std::array<std::optional<bool>, 2> lastEndClosed{};
        std::array<std::uint16_t, protocol::kStateRegCount> publishedState{};
        ValveMotions publishedMotions{};
        std::array<std::uint16_t, protocol::kSetupRegCount> publishedSetup{};
        bool statePublished = false;
        bool setupPublished = false;
        std::uint32_t stateAt = 0;  // tick of the last state publication
        // Diagnostics: the time of the last reply, the reads without one.
        std::string lastSeen;
        std::uint32_t missed = 0;
        std::uint32_t crcErrors = 0;  // of the missed: a reply came, but a bad one
        std::uint32_t publishedMissed = 0;
        bool diagnosticsPublished = false;
        std::uint32_t diagnosticsAt = 0;
        std::uint32_t setupAt = 0;
        // Firmware: the board its boot loader reported (the application does
        // not tell it), an install under way and its last percentage, the
        // last install's outcome, the update state last published, and why
        // its line's poll waits (another controller's update), if it does.
        std::optional<std::uint32_t> board;
        bool updating = false;
        std::optional<int> percent;
        std::string firmwareResult;
        std::string publishedFirmware;
        std::string lineBusy;
    };

    Controller* Find(std::size_t line, std::uint8_t address);
    Controller* FindSerial(std::uint32_t serial);
    std::string Where(const Controller& c) const;
    // Under the lock.
    void Announce(Controller& c);
    ValveMotions Motions(const Controller& c) const;
    void PublishState(Controller& c, bool force);
    void PublishSetup(Controller& c, bool force);
    void PublishDiagnostics(Controller& c, bool force);
    // The bridge's own device and BASE/bridge/<clientId>/info.
    void AnnounceBridge();
    void PublishInfo();
    // BASE/<serial>/error (ErrorPayload), retained: the last one stays in view.
    void PublishError(std::uint32_t serial, const char* code, const std::string& text);
    // The record of announced controllers: `c` answers now; when its address
    // has a new serial number, the record goes out again.
    void Remember(const Controller& c);
    // The record read back from the broker: clears the controllers gone from
    // the config or silent too long, keeps the others.
    void Forget(const std::vector<KnownController>& before);
    void PublishRecord();
    // Empties the retained topics and discovery configs of `k`, logging why.
    void Clear(const KnownController& k, const std::string& why);
    // The update entity's state of `c`, and its publication (on a change).
    FirmwareUpdateState FirmwareStateOf(const Controller& c) const;
    void PublishFirmware(Controller& c, bool force);
    // The install command: refused with the reason on the error topic, or
    // handed to the line as a job that takes the whole line.
    void Install(Controller& c, const std::string& payload);
    void Refuse(Controller& c, const char* code, const std::string& text);
    // From the line's thread, while the job runs and when it has ended.
    void InstallProgress(std::size_t line, std::uint8_t address, int percent);
    void InstallDone(std::size_t line, std::uint8_t address, const InstallOutcome& outcome);
    // The other controllers of `line` besides `busy`: their diagnostics say
    // the line waits (`text`), or no longer ("").
    void SetLineBusy(std::size_t line, const Controller& busy, const std::string& text);
    // Says the warnings held back by the throttles whose minute has passed.
    void SayHeldBack();
    void RefuseRetained(const std::string& topic, const std::string& payload, const Controller* c,
                        std::optional<std::uint32_t> serial);

    const BridgeConfig config_;
    const PublishFn publish_;
    const LogFn log_;
    mutable std::mutex mutex_;
    std::vector<Controller> controllers_;
    std::vector<transport::LinkStatus> lineStatus_;
    std::vector<std::string> lineText_;  // why the line is not open, the link's own words
    std::string version_, configFile_, host_, started_;
    // OnConnected has run for the broker connection, which has not failed a
    // publication since: discovery goes out once per connection, from
    // OnConnected or from the first state read after it.
    bool brokerReady_ = false;
    // Retained commands named on the error topic already (topic and payload),
    // should one come back before its clearing reached the broker.
    std::set<std::string> retainedRefused_;
    // Announced controllers, one per line and address; `recordRead` once the
    // broker's copy from before the start has been taken (or waited for).
    std::vector<KnownController> known_;
    bool recordRead_ = false;
    std::atomic<bool> restartWanted_{false};
    std::uint32_t recordWaitFrom_ = 0;
    std::uint32_t recordAt_ = 0;
    LogThrottle queueFull_;  // per controller (Where)
    LogThrottle accepted_;   // per controller (Where)
    LogThrottle unknownSerials_;  // per serial number named in a command topic
    std::vector<std::unique_ptr<LinePoller>> lines_;

    // The firmware folder, read on the main thread under its own lock; what
    // it held at the last reading, under `mutex`.
    std::mutex folderMutex_;
    FirmwareFolder folder_;
    std::uint32_t folderReadAt_ = 0;
    FirmwareScan firmware_;
    bool firmwareRead_ = false;
    std::string folderProblemSaid_;
    std::set<std::pair<std::string, std::string>> skippedSaid_;
    FirmwareInstaller installer_;
    // The serial number whose update runs on each line, 0 for none.
    std::vector<std::uint32_t> lineUpdating_;
};

}  // namespace bridge
