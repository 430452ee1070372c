// The update of one controller on a shared line: the reads and refusals
// before it, the restart, the write with verify, the start and the version
// read back.
#include "updater/controller_update.h"

#include <algorithm>
#include <array>

#include "device/alarm_summary.h"
#include "device/modbus_client.h"
#include "platform/tick.h"
#include "protocol/boot_frames.h"
#include "protocol/device_constants.h"
#include "protocol/modbus_frames.h"
#include "protocol/register_map.h"
#include "transport/device_link.h"
#include "updater/boot_loader_link.h"

namespace updater {

namespace {

using StateRegs = std::array<std::uint16_t, protocol::kStateRegCount>;
using SetupRegs = std::array<std::uint16_t, protocol::kSetupRegCount>;

// Renders a value as "0x" followed by protocol::Hex8Text's digits; used for board ids, block
// addresses and the checksum in result texts.
std::string Hex32(std::uint32_t value) { return "0x" + protocol::Hex8Text(value); }

// Why a controller may not be restarted now, from its state block: "" when
// nothing stands in the way.
std::string UnsafeText(const StateRegs& state) {
    // The summary gives the list of flooded sensors and the alarm relay flag, both taken from the
    // state block just read.
    const device::AlarmSummary alarm = device::SummariseAlarm(state);
    std::string text;
    // Joins the reasons with "; " and puts no separator before the first one, so a leak plus the
    // relay reads "leak on sensor …; alarm relay on".
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (!alarm.flooded.empty()) add("leak on sensor " + device::NumberList(alarm.flooded));
    if (alarm.relay) add("alarm relay on");
    // The controller says only "between its ends" while a valve travels; a
    // restart would stop its motor half-way.
    for (int valve = 1; valve <= 2; ++valve)
        if (state[protocol::Valve1State + valve - 1] == protocol::kValveUnknown)
            add("valve " + std::to_string(valve) + " moving");
    // An empty text means nothing stands in the way; CheckBefore refuses with kUnsafe on any
    // other.
    return text;
}

// The running sequence: the link, its inputs and the result being filled in.
class Sequence {
public:
    // The Modbus client speaks on the same held link, addressed to this controller. The address
    // goes into the result at once, so every stage hook and every ending carries it.
    Sequence(transport::DeviceLink& link, const firmware::UpdatePlan& plan, std::uint8_t address, const UpdateOptions& options,
             const UpdateHooks& hooks)
        : link_(link), plan_(plan), options_(options), hooks_(hooks), modbus_(&link, address, nullptr) {
        result_.address = address;
    }

    // Each step that fails has already called End before Steps returns, so the result is complete
    // here; kDone is reported for every outcome, with that finished result.
    ControllerUpdateResult Run() {
        Steps();
        Stage(UpdateStage::kDone);
        return result_;
    }

private:
    void Steps();
    bool CheckBefore();
    bool Restart();
    bool WaitForBootLoader();
    bool CheckBoard();
    bool WriteImage();
    bool Verify();
    void StartAndReadBack();

    // The acquire load pairs with a store made on another thread; with no cancel flag the sequence
    // is never cancelled.
    bool Cancelled() const { return hooks_.cancel && hooks_.cancel->load(std::memory_order_acquire); }
    void Stage(UpdateStage stage) {
        if (hooks_.stage) hooks_.stage(stage, result_);
    }
    // Repeated percents are dropped. A block under 1% of the image reports nothing new: 128 bytes
    // of 20,000 gives 12,800 / 20,000 = 0, the same as the opening 0.
    void Progress(int percent) {
        if (hooks_.progress && percent != lastPercent_) hooks_.progress(percent);
        lastPercent_ = percent;
    }
    // The last End wins: a later call replaces the outcome, the text and the flag. The flag
    // defaults to false, so the endings before the restart leave it clear.
    void End(UpdateOutcome outcome, std::string text, bool inBootLoader = false) {
        result_.outcome = outcome;
        result_.text = std::move(text);
        result_.inBootLoader = inBootLoader;
    }
    bool ReadState(StateRegs& state);
    bool ReadSetup(SetupRegs& setup);
    // Nothing was written: StartApp brings the application back. Ends with
    // `outcome` and `text`, inBootLoader set only when it did not come back.
    void Abandon(UpdateOutcome outcome, const std::string& text);
    // StartApp, then the application at the address waited for; true once it
    // answers a state read (into `state`).
    bool StartApplication(StateRegs& state, bool& bootLoaderSilent);

    // These references are held only while UpdateController's call lasts, and that call owns every
    // argument.
    transport::DeviceLink& link_;
    const firmware::UpdatePlan& plan_;
    const UpdateOptions& options_;
    const UpdateHooks& hooks_;
    device::ModbusClient modbus_;
    ControllerUpdateResult result_;
    // Starts at -1, so the opening Progress(0) is always reported.
    int lastPercent_ = -1;
};

// Tries at least once even when readAttempts is 0 or negative, and stops at the first good read of
// the input registers from 0.
bool Sequence::ReadState(StateRegs& state) {
    for (int i = 0; i < std::max(1, options_.readAttempts); ++i)
        if (modbus_.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, state.data()))
            return true;
    return false;
}

bool Sequence::ReadSetup(SetupRegs& setup) {
    for (int i = 0; i < std::max(1, options_.readAttempts); ++i)
        if (modbus_.ReadRegisters(protocol::kReadHoldingRegisters, 0, protocol::kSetupRegCount, setup.data()))
            return true;
    return false;
}

// The plan is checked before anything is sent, so a bad plan or an empty image costs no line time.
void Sequence::Steps() {
    if (!plan_.Ok() || plan_.wire.empty()) {
        End(UpdateOutcome::kFailed, "no image to write: " + plan_.error);
        return;
    }
    if (Cancelled()) {
        End(UpdateOutcome::kFailed, "cancelled before it began; nothing was sent");
        return;
    }
    Stage(UpdateStage::kReading);
    if (!CheckBefore()) return;
    Stage(UpdateStage::kRestarting);
    if (!Restart()) return;
    Stage(UpdateStage::kBootLoader);
    if (!WaitForBootLoader() || !CheckBoard()) return;
    Stage(UpdateStage::kWriting);
    if (!WriteImage()) return;
    Stage(UpdateStage::kVerifying);
    if (!Verify()) return;
    Stage(UpdateStage::kStarting);
    StartAndReadBack();
}

// The checks run in a fixed order: version, then safety, then a busy line, then cancel. A
// controller already on the package's version is reported current even when it shows a leak.
bool Sequence::CheckBefore() {
    const std::string at = "address " + std::to_string(result_.address);
    StateRegs state{};
    if (!ReadState(state)) {
        // The client's badReply flag tells garbled replies from silence in the text.
        End(UpdateOutcome::kFailed, modbus_.badReply ? "garbled replies at " + at : "no answer at " + at);
        return false;
    }
    // Recorded before any refusal, so the results of refusals carry it too.
    result_.versionBefore = state[protocol::SoftVersion];
    SetupRegs setup{};
    // The setup read is optional; if it fails the serial stays 0. High word shifted up 16: hi
    // 0x0001 and lo 0x0002 give 0x00010002.
    if (ReadSetup(setup)) result_.serial = std::uint32_t{setup[protocol::SerNumHi]} << 16 | setup[protocol::SerNumLo];

    const std::uint16_t installed = *result_.versionBefore;
    const std::uint16_t package = plan_.ImageInfo().ver;
    // force skips only the two version comparisons; the safety, busy-line and board checks still
    // apply.
    if (!options_.force && installed == package) {
        End(UpdateOutcome::kAlreadyCurrent, "already runs " + protocol::VersionText(package));
        return false;
    }
    if (!options_.force && installed > package) {
        End(UpdateOutcome::kNewerInstalled, "runs " + protocol::VersionText(installed) + ", newer than the package's " +
                                                protocol::VersionText(package) + " (--force writes it)");
        return false;
    }
    if (const std::string unsafe = UnsafeText(state); !unsafe.empty()) {
        End(UpdateOutcome::kUnsafe, unsafe + ": not restarted");
        return false;
    }
    if (BootLoaderAnswers(link_)) {
        End(UpdateOutcome::kBootLoaderBusy,
            "a boot loader already answers on the line: another controller is in its boot loader; not restarted");
        return false;
    }
    if (Cancelled()) {
        End(UpdateOutcome::kFailed, "cancelled before the restart; nothing was written");
        return false;
    }
    return true;
}

// Each try first writes the restart register. If no echo comes, a ping that brings back any bytes
// at all shows the restart took effect anyway.
bool Sequence::Restart() {
    // A lost echo does not say the restart was lost: a boot loader that
    // answers says it was not.
    for (int i = 0; i < std::max(1, options_.readAttempts); ++i) {
        if (modbus_.WriteRegister(protocol::RestartRegister, protocol::RestartGuard)) return true;
        if (PingBootLoader(link_) != BootReply::kNone) return true;
    }
    End(UpdateOutcome::kFailed, "the restart command was not acknowledged at address " +
                                    std::to_string(result_.address) + "; it runs its application");
    return false;
}

// The deadline is checked only after a ping, so even a wait of 0 ms sends one ping. A cancel here
// goes through Abandon, because the controller has already left its application.
bool Sequence::WaitForBootLoader() {
    const std::uint32_t start = platform::TickCount();
    BootReply last = BootReply::kNone;
    for (;;) {
        const std::uint32_t sent = platform::TickCount();
        last = PingBootLoader(link_);
        if (last == BootReply::kGood) return true;
        if (Cancelled()) {
            Abandon(UpdateOutcome::kFailed, "cancelled while its boot loader came up; nothing was written");
            return false;
        }
        if (platform::TicksSince(start) >= options_.bootLoaderWaitMs) break;
        // Each round lasts at least kPingPauseMs from its send: a ping that took 30 ms is followed
        // by a 70 ms sleep, and one that took 120 ms by none.
        const std::uint32_t took = platform::TicksSince(sent);
        if (took < kPingPauseMs) platform::SleepMs(kPingPauseMs - took);
    }
    End(UpdateOutcome::kFailed,
        "its boot loader did not come up within " + std::to_string(options_.bootLoaderWaitMs) + " ms after the restart (" +
            BootReplyText(last) + ")",
        // Something is there when bytes come: a boot loader on a noisy line.
        last == BootReply::kGarbled);
    return false;
}

// Tries the record read until one comes back good. Failing that, Abandon sends StartApp, since
// nothing has been written yet.
bool Sequence::CheckBoard() {
    protocol::DeviceRecord installed{};
    BootReply reply = BootReply::kNone;
    for (int i = 0; i < std::max(1, options_.readAttempts) && reply != BootReply::kGood; ++i)
        reply = ReadBootRecord(link_, installed);
    if (reply != BootReply::kGood) {
        Abandon(UpdateOutcome::kFailed, "its boot loader gave no device record (" + BootReplyText(reply) +
                                            "); nothing was written");
        return false;
    }
    // Only a valid record is held against the image: an erased or broken
    // application names no board.
    const protocol::DeviceRecord image = plan_.ImageInfo();
    // A record with invalid magic is let through, so a controller whose application is erased can
    // still be written.
    if (protocol::HasValidMagic(installed) && installed.hwId != image.hwId) {
        Abandon(UpdateOutcome::kBoardMismatch, "its board is " + Hex32(installed.hwId) + " (" +
                                                   protocol::DeviceText(installed) + "), the package's " +
                                                   Hex32(image.hwId) + " (" + protocol::DeviceText(image) +
                                                   "); nothing was written");
        return false;
    }
    return true;
}

// Blocks are rounded up: 300 bytes with a limit of 128 gives (300 + 127) / 128 = 3, the last one
// 44 bytes long.
bool Sequence::WriteImage() {
    const std::vector<std::uint8_t>& wire = plan_.wire;
    const auto total = static_cast<std::uint32_t>(wire.size());
    const std::uint32_t blocks = (total + protocol::kMaxBlock - 1) / protocol::kMaxBlock;
    Progress(0);
    for (std::uint32_t done = 0; done < total;) {
        // The block number counts from 1, and the address is the application's start plus the
        // offset, so the image lands in one contiguous run.
        const std::uint32_t number = done / protocol::kMaxBlock + 1;
        const std::uint32_t address = protocol::ApplicationAddress + done;
        const std::string where = "block " + std::to_string(number) + " of " + std::to_string(blocks) + " at " +
                                  Hex32(address);
        // From the first block on the old application is gone: whatever
        // stops the write leaves the controller in its boot loader, where a
        // new run can finish it.
        if (Cancelled()) {
            End(UpdateOutcome::kFailed, "cancelled before " + where + "; left in its boot loader", true);
            return false;
        }
        const std::uint32_t n = std::min(total - done, protocol::kMaxBlock);
        bool refused = false;
        const BootReply reply = WriteBootBlock(link_, address, wire.data() + done, n, refused);
        if (reply != BootReply::kGood) {
            // No second try: the controller may refuse to program a block twice.
            End(UpdateOutcome::kFailed,
                where + (refused ? " refused by the boot loader" : ": " + BootReplyText(reply)) +
                    "; left in its boot loader",
                true);
            return false;
        }
        done += n;
        // The product is taken in 64 bits: in 32 bits, done × 100 would overflow for images over
        // 42,949,672 bytes.
        Progress(static_cast<int>(std::uint64_t{done} * 100 / total));
    }
    return true;
}

bool Sequence::Verify() {
    // Starts at -1, so a reply that never came good can never pass for an intact application.
    std::int32_t sum = -1;
    BootReply reply = BootReply::kNone;
    for (int i = 0; i < std::max(1, options_.readAttempts) && reply != BootReply::kGood; ++i)
        reply = ReadApplicationSum(link_, sum);
    if (reply != BootReply::kGood) {
        End(UpdateOutcome::kFailed,
            "written, but its checksum was not read (" + BootReplyText(reply) + "); left in its boot loader", true);
        return false;
    }
    if (sum != 0) {
        End(UpdateOutcome::kFailed,
            "written, but its checksum is " + Hex32(static_cast<std::uint32_t>(sum)) +
                " instead of 0; left in its boot loader",
            true);
        return false;
    }
    return true;
}

// Once StartApp is acknowledged it is not sent again, and every later round only reads the state.
// The reads go on every kPingPauseMs until applicationWaitMs has passed.
bool Sequence::StartApplication(StateRegs& state, bool& bootLoaderSilent) {
    const std::uint32_t start = platform::TickCount();
    bool acknowledged = false;
    bootLoaderSilent = false;
    for (;;) {
        // A lost acknowledgement may still have started it, so the
        // application is asked for before StartApp is sent again.
        if (!acknowledged) acknowledged = updater::StartApplication(link_) == BootReply::kGood;
        if (acknowledged || PingBootLoader(link_) == BootReply::kNone) {
            if (modbus_.ReadRegisters(protocol::kReadInputRegisters, 0, protocol::kStateRegCount, state.data()))
                return true;
        }
        if (platform::TicksSince(start) >= options_.applicationWaitMs) break;
        platform::SleepMs(kPingPauseMs);
    }
    // A silent boot loader at the end means it has left and the application is mute; any bytes
    // mean it is still in the boot loader.
    bootLoaderSilent = PingBootLoader(link_) == BootReply::kNone;
    return false;
}

// Used only after the restart and before any block is written. inBootLoader is set unless the boot
// loader was found silent at the end.
void Sequence::Abandon(UpdateOutcome outcome, const std::string& text) {
    StateRegs state{};
    bool silent = false;
    if (StartApplication(state, silent)) {
        End(outcome, text + "; its application runs again");
        return;
    }
    End(outcome, text + (silent ? "; its application did not answer after StartApp"
                                : "; its application was not started: left in its boot loader"),
        !silent);
}

// Progress reaches 100 only here, once the version read back matches the package's.
void Sequence::StartAndReadBack() {
    StateRegs state{};
    bool silent = false;
    if (!StartApplication(state, silent)) {
        End(UpdateOutcome::kFailed,
            silent ? "written and checked, but its application did not answer at address " +
                         std::to_string(result_.address) + " after StartApp"
                   : "written and checked, but its boot loader did not start the application; left in its boot loader",
            !silent);
        return;
    }
    result_.versionAfter = state[protocol::SoftVersion];
    const std::uint16_t package = plan_.ImageInfo().ver;
    const std::string before =
        result_.versionBefore ? protocol::VersionText(*result_.versionBefore) : std::string("?");
    if (*result_.versionAfter != package) {
        End(UpdateOutcome::kFailed, "written and started, but it runs " + protocol::VersionText(*result_.versionAfter) +
                                        " instead of " + protocol::VersionText(package));
        return;
    }
    Progress(100);
    End(UpdateOutcome::kUpdated, before + " -> " + protocol::VersionText(package));
}

}  // namespace

const char* OutcomeName(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::kUpdated: return "updated";
        case UpdateOutcome::kAlreadyCurrent: return "already current";
        case UpdateOutcome::kNewerInstalled: return "newer installed";
        case UpdateOutcome::kBoardMismatch: return "board mismatch";
        case UpdateOutcome::kUnsafe: return "unsafe";
        case UpdateOutcome::kBootLoaderBusy: return "boot loader busy";
        case UpdateOutcome::kFailed: return "failed";
        case UpdateOutcome::kNotStarted: return "not started";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

// Two pings, so one lost reply does not hide a boot loader; a garbled reply counts as an answer.
bool BootLoaderAnswers(transport::DeviceLink& link) {
    for (int i = 0; i < 2; ++i)
        if (PingBootLoader(link) != BootReply::kNone) return true;
    return false;
}

ControllerUpdateResult UpdateController(transport::DeviceLink& link, const firmware::UpdatePlan& plan, std::uint8_t address,
                                        const UpdateOptions& options, const UpdateHooks& hooks) {
    // A fresh Sequence for each call: nothing is carried over from one controller to the next.
    return Sequence(link, plan, address, options, hooks).Run();
}

}  // namespace updater
