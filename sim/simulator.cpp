// The stand-in controller's thread-safe face: building the controllers,
// starting and stopping the line worker, keeping the state file.
#include "sim/simulator.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/tick.h"
#include "sim/boot_loader.h"
#include "sim/com_endpoint.h"
#include "sim/flash_memory.h"
#include "sim/line_worker.h"
#include "sim/pty_endpoint.h"
#include "sim/state_file.h"
#include "sim/tcp_endpoint.h"

namespace sim {

Simulator::Simulator(SimulatorConfig config) : config_(std::move(config)) {}

Simulator::~Simulator() { Stop(); }

// Start builds the units, then the endpoint, then the worker. Each failure undoes what the earlier
// steps set up, so nothing is left running.
bool Simulator::Start() {
    // Stop resets worker_, so a stopped simulator may be started again; only a running one
    // refuses.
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
        // The port is read back after Open, so a configured port of 0 reports the port actually
        // chosen.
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

    // The worker is given the whole simulator and reaches its units and endpoint through it.
    worker_ = std::make_unique<LineWorker>(*this);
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
    // Extra addresses without a main one put the first controller at address 1. For example,
    // moreAddresses {5, 6} gives 1, 5, 6.
    if (!config_.moreAddresses.empty() && !config_.address) addresses.push_back(1);
    addresses.insert(addresses.end(), config_.moreAddresses.begin(), config_.moreAddresses.end());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (addresses[i] < 1 || addresses[i] > 247) {
            lastError_ = "the address must be 1 to 247";
            return false;
        }
        // Each address is compared only with the ones before it, so a repeat is reported once, at
        // its second appearance.
        if (std::find(addresses.begin(), addresses.begin() + static_cast<std::ptrdiff_t>(i), addresses[i]) !=
            addresses.begin() + static_cast<std::ptrdiff_t>(i)) {
            lastError_ = "address " + std::to_string(addresses[i]) + " is given twice";
            return false;
        }
    }

    ControllerSettings first;
    if (!config_.stateFile.empty()) {
        stateFile_ = std::make_unique<StateFile>(config_.stateFile);
        // Without an index, Load fills in the first controller's settings. A state file that
        // cannot be loaded stops Start.
        if (!stateFile_->Load(first)) {
            lastError_ = stateFile_->LastError();
            return false;
        }
    }
    // The command line names the controllers; without addresses the state
    // file's controllers come back.
    const std::size_t count =
        !addresses.empty() ? addresses.size() : stateFile_ ? static_cast<std::size_t>(stateFile_->UnitCount()) : 1;
    const std::uint32_t baseSerial = config_.serialNumber ? *config_.serialNumber : first.serialNumber;

    units_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        ControllerSettings settings = first;
        // Controllers after the first start from default settings and serial baseSerial + i. The
        // state file's settings for that index are then loaded over these, and the result of that
        // Load is not checked.
        if (i > 0) {
            settings = ControllerSettings{};
            settings.serialNumber = baseSerial + static_cast<std::uint32_t>(i);
            if (stateFile_) stateFile_->Load(settings, index);
        }
        auto flash = std::make_unique<FlashMemory>();
        bool flashKnown = false;
        if (stateFile_ && stateFile_->HasFlash(index)) {
            // A damaged block is damaged flash: the boot loader will tell.
            if (!stateFile_->ReadFlash(*flash, index)) Log(stateFile_->LastError());
            flashKnown = true;
        }
        // Configured firmware always replaces the flash. The default application image goes in
        // only when the state file held no flash for this unit.
        if (config_.firmware)
            flash->Install(*config_.firmware);
        else if (!flashKnown)
            flash->Install(DefaultApplicationImage());
        if (i < addresses.size()) settings.modbusAdr = addresses[i];
        // A configured serial wins over the loaded one and counts up per unit. For example, serial
        // 1000 gives 1000, 1001, 1002.
        if (config_.serialNumber) settings.serialNumber = *config_.serialNumber + static_cast<std::uint32_t>(i);
        // Written at once: a state file that cannot be written is reported
        // now, not when the first setting is lost.
        if (stateFile_ && !stateFile_->Save(settings, flash.get(), index)) {
            lastError_ = stateFile_->LastError();
            return false;
        }
        Unit unit;
        unit.controller = std::make_unique<Controller>([] { return platform::TickCount(); }, settings);
        unit.flash = std::move(flash);
        // The generations are recorded as saved because they were just written (or no state file
        // exists). With flashSeen equal to them, no flash save is pending.
        unit.savedGeneration = unit.controller->SettingsGeneration();
        unit.savedFlashGeneration = unit.flashSeen = unit.flash->Generation();
        // Powering up with config_.bootLoader decides whether the application or the boot loader
        // runs first.
        BootLoader(*unit.controller, *unit.flash).PowerUp(config_.bootLoader);
        units_.push_back(std::move(unit));
    }
    saveFailed_ = false;
    return true;
}

// The worker is stopped before the last save, so no request changes a unit during it. A save that
// failed earlier makes this pass write every unit. A flash change is written here without waiting
// for it to settle.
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

// Without a state file there is nothing to save, and that counts as success.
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
        // A flash generation not seen before starts the settle clock at this tick.
        if (flashGeneration != unit.flashSeen) {
            unit.flashSeen = flashGeneration;
            unit.flashChangedAt = now;
        }
        const bool flashChanged = flashGeneration != unit.savedFlashGeneration;
        // With flashDueOnly, a flash changed at tick 1000 is not due at 1200 (200 < 250) and is
        // due at 1250. The unsigned subtraction also holds across a tick wraparound.
        const bool flashDue = flashChanged && (!flashDueOnly || now - unit.flashChangedAt >= kFlashSettleMs);
        if (!all && generation == unit.savedGeneration && !flashDue) continue;
        tried = true;
        // Only a successful save records the generations, so a failed unit counts as changed on
        // the next pass.
        if (stateFile_->Save(unit.controller->Settings(), unit.flash.get(), static_cast<int>(i))) {
            unit.savedGeneration = generation;
            unit.savedFlashGeneration = flashGeneration;
            continue;
        }
        // Tried again on the next change and, for the flash, once it has
        // settled again: a save that meets a passing obstacle (on Windows, a
        // reader holding the file) is not put off until the end.
        unit.flashChangedAt = now;
        // Only the first failure of a pass is logged, and only when the previous attempt
        // succeeded, so a lasting failure is reported once until a save succeeds.
        if (!failed && !saveFailed_) Log(stateFile_->LastError());
        failed = true;
    }
    // A pass that tried nothing leaves saveFailed_ as it was.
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
            // For example, a flash changed at tick 1000 with now at 1100 is due in 250 - 100 = 150
            // ms.
            const std::uint32_t quiet = now - unit.flashChangedAt;
            due = quiet >= kFlashSettleMs ? 0 : static_cast<int>(kFlashSettleMs - quiet);
        }
        // The soonest unit decides; -1 remains only when no unit has an unsaved flash.
        earliest = earliest < 0 ? due : std::min(earliest, due);
    }
    return earliest;
}

// Every accessor takes the lock and treats an out-of-range unit as absent instead of indexing past
// units_.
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

void Simulator::SetRefuseBlocks(bool refuse, std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit < units_.size()) units_[unit].refuseBlocks = refuse;
}

void Simulator::EnterBootLoader(std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit < units_.size()) units_[unit].controller->EnterBootLoader();
}

bool Simulator::InstallFirmware(const std::vector<std::uint8_t>& image, std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit >= units_.size()) return false;
    units_[unit].flash->Install(image);
    // Powering up without the boot-loader request lets an intact image start its application at
    // once.
    BootLoader(*units_[unit].controller, *units_[unit].flash).PowerUp(false);
    return true;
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

// The flash bytes are copied while the lock is held, so the caller gets a snapshot the worker
// cannot change underneath it.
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
