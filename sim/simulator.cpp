// The stand-in controller's serving loop and its thread-safe face.
#include "sim/simulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "protocol/modbus_frames.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "sim/boot_loader.h"
#include "sim/com_endpoint.h"
#include "sim/flash_memory.h"
#include "sim/modbus_slave.h"
#include "sim/pty_endpoint.h"
#include "sim/request_framer.h"
#include "sim/state_file.h"
#include "sim/tcp_endpoint.h"

namespace sim {

// Owns everything on the line side (framer, fault counters, replies waiting
// for their time); shares only the controller, under the simulator's lock.
class Simulator::Worker final : public platform::Thread {
public:
    explicit Worker(Simulator& sim)
        : platform::Thread(platform::kNoSync),
          sim_(sim),
          endpoint_(*sim.endpoint_),
          faults_(sim.config_.faults) {
        for (Unit& unit : sim.units_) {
            slaves_.emplace_back(*unit.controller);
            bootLoaders_.emplace_back(*unit.controller, *unit.flash);
        }
    }
    ~Worker() override { TerminateAndWait(); }

    void Stop() {
        Terminate();
        endpoint_.Wake();
        WaitFor();
    }

protected:
    void Execute() override;

private:
    struct Reply {
        std::uint32_t due;
        std::vector<std::uint8_t> bytes;  // empty: nothing to send, only the drop
        bool dropAfter;
    };

    int Timeout(std::uint32_t now) const;
    void TakeBytes(const std::vector<std::uint8_t>& in, std::uint32_t now);
    void HandleRequest(const std::vector<std::uint8_t>& request, FrameKind kind, std::uint32_t now);
    void SendDue();
    void SendPaced(std::span<const std::uint8_t> bytes);
    void DropSession();
    void EndSession();

    Simulator& sim_;
    Endpoint& endpoint_;
    std::vector<ModbusSlave> slaves_;       // one a controller, in the units' order
    std::vector<BootLoader> bootLoaders_;
    RequestFramer framer_;
    Faults faults_;  // this run's copy: its counters belong to the line
    std::deque<Reply> replies_;
    bool deaf_ = false;  // the session was dropped; input is ignored until it ends
};

void Simulator::Worker::Execute() {
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> request;
    FrameKind kind;
    std::string lastFailure;  // said once, not every pass
    while (!Terminated()) {
        in.clear();
        const WaitResult result = endpoint_.Wait(Timeout(platform::TickCount()), in);
        if (Terminated()) break;
        if (result.failed) {
            if (endpoint_.LastError() != lastFailure) sim_.Log(endpoint_.LastError());
            lastFailure = endpoint_.LastError();
            platform::SleepMs(100);  // a broken endpoint must not spin the processor
            continue;
        }
        lastFailure.clear();
        const std::uint32_t now = platform::TickCount();
        if (result.sessionEnded) EndSession();
        TakeBytes(in, now);
        while (framer_.Next(request, now, kind)) HandleRequest(request, kind, now);
        SendDue();
        sim_.SaveState();
    }
}

int Simulator::Worker::Timeout(std::uint32_t now) const {
    int timeout = framer_.MsUntilSilence(now);
    const auto earliest = [&timeout](int due) {
        if (due >= 0) timeout = timeout < 0 ? due : std::min(timeout, due);
    };
    if (!replies_.empty()) {
        const auto left = static_cast<std::int32_t>(replies_.front().due - now);
        earliest(left > 0 ? left : 0);
    }
    earliest(sim_.MsUntilFlashSave());
    return timeout;
}

void Simulator::Worker::TakeBytes(const std::vector<std::uint8_t>& in, std::uint32_t now) {
    if (in.empty() || deaf_) return;
    framer_.Feed(in, now);
}

void Simulator::Worker::HandleRequest(const std::vector<std::uint8_t>& request, FrameKind kind,
                                      std::uint32_t now) {
    ++sim_.requestsSeen_;
    std::array<std::uint8_t, std::max(modbus::kMaxReplyLength, kBootMaxReply)> reply{};
    std::size_t length = 0;
    bool modeChanged = false;
    {
        std::lock_guard<std::mutex> lock(sim_.mutex_);
        std::vector<bool> bootLoader;
        for (const Unit& unit : sim_.units_) bootLoader.push_back(unit.controller->InBootLoader());
        if (kind == FrameKind::kBootLoader) {
            // Boot-loader frames carry no address: the controller whose boot
            // loader has the line takes them (the first one, when several).
            std::size_t unit = 0;
            while (unit + 1 < bootLoader.size() && !bootLoader[unit]) ++unit;
            length = bootLoaders_[unit].Handle(request, reply);
        } else {
            // Every controller hears the request; only the addressed one
            // answers (a broadcast is carried out by all, answered by none).
            std::array<std::uint8_t, modbus::kMaxReplyLength> own{};
            for (std::size_t i = 0; i < slaves_.size(); ++i) {
                if (sim_.units_[i].muted) continue;
                const std::size_t n = slaves_[i].Handle(request, own);
                if (n > 0 && length == 0) {
                    std::copy_n(own.begin(), n, reply.begin());
                    length = n;
                    if (sim_.units_[i].badCrc) reply[n - 1] = static_cast<std::uint8_t>(~reply[n - 1]);
                }
            }
        }
        for (std::size_t i = 0; i < bootLoader.size(); ++i)
            modeChanged = modeChanged || sim_.units_[i].controller->InBootLoader() != bootLoader[i];
    }
    // After a restart or a start, whatever follows on the line is for the other side.
    if (modeChanged) framer_.Reset();
    if (length == 0) return;

    std::vector<std::uint8_t> bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length));
    const Faults::Outcome outcome = faults_.Shape(bytes);
    if (!outcome.send) bytes.clear();
    // On a paced line the request takes its own time on the wire before the
    // controller has all of it; the client handed it over at once.
    const std::uint32_t baud = sim_.config_.baud;
    const std::uint32_t requestMs =
        baud == 0 ? 0 : static_cast<std::uint32_t>((request.size() * 10'000 + baud / 2) / baud);
    if (outcome.send || outcome.dropSession)
        replies_.push_back(Reply{now + requestMs + outcome.delayMs, std::move(bytes), outcome.dropSession});
}

void Simulator::Worker::SendDue() {
    while (!replies_.empty() && !Terminated()) {
        const std::uint32_t now = platform::TickCount();
        if (static_cast<std::int32_t>(now - replies_.front().due) < 0) return;
        Reply reply = std::move(replies_.front());
        replies_.pop_front();
        if (!reply.bytes.empty()) SendPaced(reply.bytes);
        if (reply.dropAfter) {
            DropSession();
            return;
        }
    }
}

void Simulator::Worker::SendPaced(std::span<const std::uint8_t> bytes) {
    const std::uint32_t baud = sim_.config_.baud;
    if (baud == 0) {
        endpoint_.Send(bytes);
        return;
    }
    // Each byte leaves when the line would have finished sending it: ten
    // bit times (start, eight data, stop) apiece.
    using namespace std::chrono;
    const auto byteTime = nanoseconds(10'000'000'000LL / baud);
    const auto start = steady_clock::now();
    for (std::size_t i = 0; i < bytes.size() && !Terminated(); ++i) {
        std::this_thread::sleep_until(start + byteTime * static_cast<long long>(i + 1));
        if (!endpoint_.Send(bytes.subspan(i, 1))) return;
    }
}

void Simulator::Worker::DropSession() {
    replies_.clear();
    framer_.Reset();
    if (endpoint_.DropSession())
        EndSession();
    else
        deaf_ = true;
}

void Simulator::Worker::EndSession() {
    framer_.Reset();
    replies_.clear();
    faults_.NewSession();
    deaf_ = false;
    ++sim_.sessionsEnded_;
}

Simulator::Simulator(SimulatorConfig config) : config_(std::move(config)) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
    if (worker_) {
        lastError_ = "already started";
        return false;
    }
    if (!MakeUnits()) {
        units_.clear();
        stateFile_.reset();
        return false;
    }

    bool opened;
    if (config_.kind == SimulatorConfig::Kind::kTcp) {
        auto tcp = std::make_unique<TcpEndpoint>(config_.tcpPort);
        opened = tcp->Open();
        tcpPort_ = tcp->Port();
        endpoint_ = std::move(tcp);
    } else if (config_.kind == SimulatorConfig::Kind::kCom) {
        endpoint_ = std::make_unique<ComEndpoint>(config_.comPort);
        opened = endpoint_->Open();
    } else {
        auto pty = std::make_unique<PtyEndpoint>(config_.linkPath);
        opened = pty->Open();
        ptyPath_ = pty->SlavePath();
        endpoint_ = std::move(pty);
    }
    if (!opened) {
        lastError_ = endpoint_->LastError();
        endpoint_.reset();
        stateFile_.reset();
        return false;
    }
    description_ = endpoint_->Description();

    worker_ = std::make_unique<Worker>(*this);
    if (!worker_->Start()) {
        lastError_ = "cannot start the worker thread";
        worker_.reset();
        endpoint_.reset();
        stateFile_.reset();
        return false;
    }
    return true;
}

bool Simulator::MakeUnits() {
    std::vector<std::uint8_t> addresses;
    if (config_.address) addresses.push_back(*config_.address);
    if (!config_.moreAddresses.empty() && !config_.address) addresses.push_back(1);
    addresses.insert(addresses.end(), config_.moreAddresses.begin(), config_.moreAddresses.end());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (addresses[i] < 1 || addresses[i] > 247) {
            lastError_ = "the address must be 1 to 247";
            return false;
        }
        if (std::find(addresses.begin(), addresses.begin() + static_cast<std::ptrdiff_t>(i), addresses[i]) !=
            addresses.begin() + static_cast<std::ptrdiff_t>(i)) {
            lastError_ = "address " + std::to_string(addresses[i]) + " is given twice";
            return false;
        }
    }

    ControllerSettings first;
    if (!config_.stateFile.empty()) {
        stateFile_ = std::make_unique<StateFile>(config_.stateFile);
        if (!stateFile_->Load(first)) {
            lastError_ = stateFile_->LastError();
            return false;
        }
    }
    // The command line names the controllers; without addresses the state
    // file's controllers come back.
    const std::size_t count =
        !addresses.empty() ? addresses.size() : stateFile_ ? static_cast<std::size_t>(stateFile_->UnitCount()) : 1;
    const std::uint32_t baseSerial = config_.serialNumber ? *config_.serialNumber : first.SerialNumber;

    units_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        ControllerSettings settings = first;
        if (i > 0) {
            settings = ControllerSettings{};
            settings.SerialNumber = baseSerial + static_cast<std::uint32_t>(i);
            if (stateFile_) stateFile_->Load(settings, index);
        }
        auto flash = std::make_unique<FlashMemory>();
        bool flashKnown = false;
        if (stateFile_ && stateFile_->HasFlash(index)) {
            // A damaged block is damaged flash: the boot loader will tell.
            if (!stateFile_->ReadFlash(*flash, index)) Log(stateFile_->LastError());
            flashKnown = true;
        }
        if (config_.firmware)
            flash->Install(*config_.firmware);
        else if (!flashKnown)
            flash->Install(DefaultApplicationImage());
        if (i < addresses.size()) settings.ModbusAdr = addresses[i];
        if (config_.serialNumber) settings.SerialNumber = *config_.serialNumber + static_cast<std::uint32_t>(i);
        // Written at once: a state file that cannot be written is reported
        // now, not when the first setting is lost.
        if (stateFile_ && !stateFile_->Save(settings, flash.get(), index)) {
            lastError_ = stateFile_->LastError();
            return false;
        }
        Unit unit;
        unit.controller = std::make_unique<Controller>([] { return platform::TickCount(); }, settings);
        unit.flash = std::move(flash);
        unit.savedGeneration = unit.controller->SettingsGeneration();
        unit.savedFlashGeneration = unit.flashSeen = unit.flash->Generation();
        BootLoader(*unit.controller, *unit.flash).PowerUp(config_.bootLoader);
        units_.push_back(std::move(unit));
    }
    saveFailed_ = false;
    return true;
}

void Simulator::Stop() {
    if (worker_) {
        worker_->Stop();
        worker_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SaveUnits(saveFailed_, false);
    }
    endpoint_.reset();
}

void Simulator::Log(const std::string& text) const {
    if (log_)
        log_(text);
    else
        std::fprintf(stderr, "brenvolt-sim: %s\n", text.c_str());
}

bool Simulator::SaveState() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stateFile_) return true;
    SaveUnits(false, true);
    return !saveFailed_;
}

void Simulator::SaveUnits(bool all, bool flashDueOnly) {
    if (!stateFile_) return;
    const std::uint32_t now = platform::TickCount();
    bool failed = false;
    bool tried = false;
    for (std::size_t i = 0; i < units_.size(); ++i) {
        Unit& unit = units_[i];
        const std::uint32_t generation = unit.controller->SettingsGeneration();
        const std::uint32_t flashGeneration = unit.flash->Generation();
        if (flashGeneration != unit.flashSeen) {
            unit.flashSeen = flashGeneration;
            unit.flashChangedAt = now;
        }
        const bool flashChanged = flashGeneration != unit.savedFlashGeneration;
        const bool flashDue = flashChanged && (!flashDueOnly || now - unit.flashChangedAt >= kFlashSettleMs);
        if (!all && generation == unit.savedGeneration && !flashDue) continue;
        tried = true;
        if (stateFile_->Save(unit.controller->Settings(), unit.flash.get(), static_cast<int>(i))) {
            unit.savedGeneration = generation;
            unit.savedFlashGeneration = flashGeneration;
            continue;
        }
        // Tried again on the next change and, for the flash, once it has
        // settled again: a save that meets a passing obstacle (on Windows, a
        // reader holding the file) is not put off until the end.
        unit.flashChangedAt = now;
        if (!failed && !saveFailed_) Log(stateFile_->LastError());
        failed = true;
    }
    if (tried) saveFailed_ = failed;
}

int Simulator::MsUntilFlashSave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stateFile_) return -1;
    int earliest = -1;
    const std::uint32_t now = platform::TickCount();
    for (const Unit& unit : units_) {
        const std::uint32_t generation = unit.flash->Generation();
        if (generation == unit.savedFlashGeneration) continue;
        int due;
        // A change SaveState has not seen yet settles from now on.
        if (generation != unit.flashSeen) {
            due = static_cast<int>(kFlashSettleMs);
        } else {
            const std::uint32_t quiet = now - unit.flashChangedAt;
            due = quiet >= kFlashSettleMs ? 0 : static_cast<int>(kFlashSettleMs - quiet);
        }
        earliest = earliest < 0 ? due : std::min(earliest, due);
    }
    return earliest;
}

bool Simulator::SetSensor(int number, std::uint16_t code, std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    return unit < units_.size() && units_[unit].controller->SetSensor(number, code);
}

void Simulator::SetButton(bool pressed, std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit < units_.size()) units_[unit].controller->SetButton(pressed);
}

void Simulator::SetMuted(bool muted, std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit < units_.size()) units_[unit].muted = muted;
}

void Simulator::SetBadCrc(bool bad, std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit < units_.size()) units_[unit].badCrc = bad;
}

Controller::StateBlock Simulator::StateRegs(std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    return unit < units_.size() ? units_[unit].controller->StateRegs() : Controller::StateBlock{};
}

Controller::SetupBlock Simulator::SetupRegs(std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    return unit < units_.size() ? units_[unit].controller->SetupRegs() : Controller::SetupBlock{};
}

bool Simulator::InBootLoader(std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    return unit < units_.size() && units_[unit].controller->InBootLoader();
}

std::vector<std::uint8_t> Simulator::FlashImage(std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit >= units_.size()) return {};
    const auto bytes = units_[unit].flash->Bytes();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::size_t Simulator::UnitCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.size();
}

std::optional<std::size_t> Simulator::UnitAt(std::uint8_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < units_.size(); ++i)
        if (units_[i].controller->Address() == address) return i;
    return std::nullopt;
}

}  // namespace sim
