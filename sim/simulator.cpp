// The stand-in controller's serving loop and its thread-safe face.
#include "sim/simulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "modbus/frames.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "sim/boot_loader.h"
#include "sim/flash_memory.h"
#include "sim/modbus_slave.h"
#include "sim/pty_endpoint.h"
#include "sim/request_framer.h"
#include "sim/state_file.h"
#include "sim/tcp_endpoint.h"

namespace sim {

// Owns everything on the line side (framer, fault counters, replies waiting
// for their time); shares only the controller, under the simulator's lock.
class Simulator::Worker final : public platform::TThread {
public:
    explicit Worker(Simulator& sim)
        : platform::TThread(platform::kNoSync),
          sim_(sim),
          endpoint_(*sim.endpoint_),
          slave_(*sim.controller_),
          bootLoader_(*sim.controller_, *sim.flash_),
          faults_(sim.config_.faults) {}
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
    ModbusSlave slave_;
    BootLoader bootLoader_;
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
    std::size_t length;
    bool modeChanged;
    {
        std::lock_guard<std::mutex> lock(sim_.mutex_);
        const bool bootLoader = sim_.controller_->InBootLoader();
        // Each side answers only its own requests, and only while it has the line.
        length = kind == FrameKind::kBootLoader
                     ? bootLoader_.Handle(request, reply)
                     : slave_.Handle(request, std::span(reply).first<modbus::kMaxReplyLength>());
        modeChanged = sim_.controller_->InBootLoader() != bootLoader;
    }
    // After a restart or a start, whatever follows on the line is for the other side.
    if (modeChanged) framer_.Reset();
    if (length == 0) return;

    std::vector<std::uint8_t> bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length));
    const Faults::Outcome outcome = faults_.Shape(bytes);
    if (!outcome.send) bytes.clear();
    if (outcome.send || outcome.dropSession)
        replies_.push_back(Reply{now + outcome.delayMs, std::move(bytes), outcome.dropSession});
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
}

Simulator::Simulator(SimulatorConfig config) : config_(std::move(config)) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
    if (worker_) {
        lastError_ = "already started";
        return false;
    }
    ControllerSettings settings;
    auto flash = std::make_unique<FlashMemory>();
    bool flashKnown = false;
    if (!config_.stateFile.empty()) {
        stateFile_ = std::make_unique<StateFile>(config_.stateFile);
        if (!stateFile_->Load(settings)) {
            lastError_ = stateFile_->LastError();
            stateFile_.reset();
            return false;
        }
        if (stateFile_->HasFlash()) {
            // A damaged block is damaged flash: the boot loader will tell.
            if (!stateFile_->ReadFlash(*flash)) Log(stateFile_->LastError());
            flashKnown = true;
        }
    }
    if (config_.firmware)
        flash->Install(*config_.firmware);
    else if (!flashKnown)
        flash->Install(DefaultApplicationImage());
    if (config_.address) {
        if (*config_.address < 1 || *config_.address > 247) {
            lastError_ = "the address must be 1 to 247";
            stateFile_.reset();
            return false;
        }
        settings.ModbusAdr = *config_.address;
    }
    if (config_.serialNumber) settings.SerialNumber = *config_.serialNumber;
    // Written at once: a state file that cannot be written is reported now,
    // not when the first setting is lost.
    if (stateFile_ && !stateFile_->Save(settings, flash.get())) {
        lastError_ = stateFile_->LastError();
        stateFile_.reset();
        return false;
    }

    controller_ = std::make_unique<Controller>([] { return platform::TickCount(); }, settings);
    flash_ = std::move(flash);
    savedGeneration_ = controller_->SettingsGeneration();
    savedFlashGeneration_ = flashSeen_ = flash_->Generation();
    saveFailed_ = false;
    BootLoader(*controller_, *flash_).PowerUp(config_.bootLoader);

    bool opened;
    if (config_.kind == SimulatorConfig::Kind::kTcp) {
        auto tcp = std::make_unique<TcpEndpoint>(config_.tcpPort);
        opened = tcp->Open();
        tcpPort_ = tcp->Port();
        endpoint_ = std::move(tcp);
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

void Simulator::Stop() {
    if (worker_) {
        worker_->Stop();
        worker_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stateFile_ && controller_ &&
            (saveFailed_ || controller_->SettingsGeneration() != savedGeneration_ ||
             flash_->Generation() != savedFlashGeneration_)) {
            if (stateFile_->Save(controller_->Settings(), flash_.get()))
                saveFailed_ = false;
            else
                Log(stateFile_->LastError());
            savedGeneration_ = controller_->SettingsGeneration();
            savedFlashGeneration_ = flashSeen_ = flash_->Generation();
        }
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
    if (!stateFile_ || !controller_) return true;
    const std::uint32_t now = platform::TickCount();
    const std::uint32_t generation = controller_->SettingsGeneration();
    const std::uint32_t flashGeneration = flash_->Generation();
    if (flashGeneration != flashSeen_) {
        flashSeen_ = flashGeneration;
        flashChangedAt_ = now;
    }
    const bool flashDue = flashGeneration != savedFlashGeneration_ && now - flashChangedAt_ >= kFlashSettleMs;
    if (generation == savedGeneration_ && !flashDue) return !saveFailed_;
    savedGeneration_ = generation;
    savedFlashGeneration_ = flashGeneration;
    saveFailed_ = !stateFile_->Save(controller_->Settings(), flash_.get());
    if (saveFailed_) Log(stateFile_->LastError());
    return !saveFailed_;
}

int Simulator::MsUntilFlashSave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stateFile_ || !flash_) return -1;
    const std::uint32_t generation = flash_->Generation();
    if (generation == savedFlashGeneration_) return -1;
    // A change SaveState has not seen yet settles from now on.
    if (generation != flashSeen_) return static_cast<int>(kFlashSettleMs);
    const std::uint32_t quiet = platform::TickCount() - flashChangedAt_;
    return quiet >= kFlashSettleMs ? 0 : static_cast<int>(kFlashSettleMs - quiet);
}

bool Simulator::SetSensor(int number, std::uint16_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    return controller_ && controller_->SetSensor(number, code);
}

void Simulator::SetButton(bool pressed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (controller_) controller_->SetButton(pressed);
}

Controller::StateBlock Simulator::StateRegs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return controller_ ? controller_->StateRegs() : Controller::StateBlock{};
}

Controller::SetupBlock Simulator::SetupRegs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return controller_ ? controller_->SetupRegs() : Controller::SetupBlock{};
}

bool Simulator::InBootLoader() {
    std::lock_guard<std::mutex> lock(mutex_);
    return controller_ && controller_->InBootLoader();
}

std::vector<std::uint8_t> Simulator::FlashImage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!flash_) return {};
    const auto bytes = flash_->Bytes();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace sim
