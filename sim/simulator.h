// The whole stand-in controller in one object: the model, its Modbus side,
// the faults and the state file, served on a pseudo-terminal or a loopback
// TCP port by a worker thread. Tests run it in-process; brenvolt-sim wraps it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/faults.h"

namespace sim {

class Endpoint;
class FlashMemory;
class StateFile;

struct SimulatorConfig {
    enum class Kind { kPty, kTcp, kCom };
    Kind kind = Kind::kPty;
    std::uint16_t tcpPort = 0;       // 0 picks a free port
    int comPort = 0;                 // kCom: the n of COMn (one end of a null-modem pair)
    std::string linkPath;            // pty only: also a symbolic link to it here
    std::optional<std::uint8_t> address;        // wins over the state file
    std::optional<std::uint32_t> serialNumber;  // wins over the state file
    // Further controllers on the same line, each with its own state, flash,
    // settings and boot loader: the restart command to its address restarts
    // it alone, StartApp brings it back, and two boot loaders up at once both
    // answer every boot-loader frame, so the line carries a garbled reply. They get the serial numbers after the first one's
    // (serial + 1, + 2, ...), unless the state file holds theirs.
    std::vector<std::uint8_t> moreAddresses;
    std::string stateFile;           // empty: a fresh controller, nothing kept
    Faults faults;
    std::uint32_t baud = 0;          // pace the line at this speed, requests and replies; 0: at once
    bool bootLoader = false;         // start in boot-loader mode
    // The application installed at power-up (bytes from 0x08001000 on; empty:
    // an erased flash), instead of the state file's or the factory firmware.
    std::optional<std::vector<std::uint8_t>> firmware;
};

class Simulator {
public:
    explicit Simulator(SimulatorConfig config);
    ~Simulator();  // Stop
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Loads the state file, opens the endpoint and starts serving: the
    // application when it is intact (and --boot was not asked for), else the
    // boot loader. False, with LastError set, when any of it fails; nothing
    // is left running.
    bool Start();
    // Stops serving, saves the state file and removes the link. Idempotent.
    void Stop();

    const std::string& LastError() const { return lastError_; }
    // "pty /dev/pts/N", "tcp 127.0.0.1:PORT" or "com COMn" once started.
    const std::string& Description() const { return description_; }
    // The pty's slave path or the TCP port, once started.
    const std::string& PtyPath() const { return ptyPath_; }
    std::uint16_t TcpPort() const { return tcpPort_; }

    // Warnings while running (a state file that cannot be written, a broken
    // endpoint). Called on the worker thread; set before Start.
    void SetLogSink(std::function<void(const std::string&)> sink) { log_ = std::move(sink); }

    // Thread-safe access to the controllers, for tests and the control
    // input. `unit` counts the controllers on the line from 0 (the first
    // address); an unknown unit changes nothing and reads as zeros.
    bool SetSensor(int number, std::uint16_t code, std::size_t unit = 0);
    bool TripSensor(int number, std::size_t unit = 0) { return SetSensor(number, protocol::kSensorFlood, unit); }
    bool ClearSensor(int number, std::size_t unit = 0) { return SetSensor(number, protocol::kSensorNormal, unit); }
    void SetButton(bool pressed, std::size_t unit = 0);
    // A controller that no longer hears the line (as if its wires were cut)
    // and that hears it again: the others keep answering.
    void SetMuted(bool muted, std::size_t unit = 0);
    // This controller's Modbus replies go out with a wrong CRC (the others'
    // stay sound), as on a line with noise at one drop.
    void SetBadCrc(bool bad, std::size_t unit = 0);
    // This controller's boot loader refuses every block write (its flash no
    // longer programs); the others write as before.
    void SetRefuseBlocks(bool refuse, std::size_t unit = 0);
    // Restarts this controller into its boot loader, as the restart command
    // to its address does.
    void EnterBootLoader(std::size_t unit = 0);
    // Puts `image` (bytes from 0x08001000 on) into this controller's flash
    // and powers it up: its application runs when the image is intact. False
    // for an unknown unit.
    bool InstallFirmware(const std::vector<std::uint8_t>& image, std::size_t unit = 0);
    Controller::StateBlock StateRegs(std::size_t unit = 0);
    Controller::SetupBlock SetupRegs(std::size_t unit = 0);
    bool InBootLoader(std::size_t unit = 0);
    // The application area of the flash, 0x08001000 on.
    std::vector<std::uint8_t> FlashImage(std::size_t unit = 0);
    // How many controllers share the line (once started), and the unit that
    // answers to a Modbus address now, if any.
    std::size_t UnitCount();
    std::optional<std::size_t> UnitAt(std::uint8_t address);

    // Requests taken from the line so far (whoever they were for).
    std::uint64_t RequestsSeen() const { return requestsSeen_.load(); }
    // Client sessions that have ended (the client closed the port or hung
    // up, or the line was dropped), each once its unread replies are gone.
    std::uint64_t SessionsEnded() const { return sessionsEnded_.load(); }

private:
    class LineWorker;  // sim/line_worker.h

    void Log(const std::string& text) const;
    // Saves what changed. Settings go at once; a changed flash once it has
    // stayed unchanged for kFlashSettleMs, so an update of a few hundred
    // blocks is written once, not once a block.
    bool SaveState();
    // Milliseconds until a flash save falls due (0: now), -1 when none waits.
    int MsUntilFlashSave();

    static constexpr std::uint32_t kFlashSettleMs = 250;

    SimulatorConfig config_;
    std::string lastError_;
    std::string description_;
    std::string ptyPath_;
    std::uint16_t tcpPort_ = 0;
    std::function<void(const std::string&)> log_;

    // One controller on the line and what the state file knows of it.
    struct Unit {
        std::unique_ptr<Controller> controller;
        std::unique_ptr<FlashMemory> flash;
        bool muted = false;                 // hears nothing on the line
        bool badCrc = false;                // its replies' last CRC byte inverted
        bool refuseBlocks = false;          // its boot loader refuses every block write
        std::uint32_t savedGeneration = 0;  // settings generation last attempted
        std::uint32_t savedFlashGeneration = 0;  // flash generation last attempted
        std::uint32_t flashSeen = 0;        // flash generation last looked at...
        std::uint32_t flashChangedAt = 0;   // ...and the tick it was first seen
    };

    // Builds every controller from the state file and the configuration.
    bool MakeUnits();
    // Saves every unit that changed, or all of them (`all`); under the lock.
    void SaveUnits(bool all, bool flashDueOnly);

    std::mutex mutex_;  // guards units_ and the state file
    std::vector<Unit> units_;
    std::unique_ptr<StateFile> stateFile_;
    bool saveFailed_ = false;           // the last attempt failed; try again at the end

    std::unique_ptr<Endpoint> endpoint_;
    std::unique_ptr<LineWorker> worker_;
    std::atomic<std::uint64_t> requestsSeen_{0};
    std::atomic<std::uint64_t> sessionsEnded_{0};
};

}  // namespace sim
