// The firmware update of one controller on a shared RS-485 line, from its
// running application back to its running application: the checks made first,
// the restart into its boot loader, the write with verify, the start and the
// version read back, and the result record every caller shows its own way.
// brenvoltctl (flash --addresses/--all) and brenvolt-bridge (Home Assistant's
// install) both run exactly this sequence.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "firmware/update_plan.h"

class DeviceLink;

namespace updater {

// How one controller's update ended. Every value but kUpdated and
// kAlreadyCurrent leaves the controller on another version than the package's.
enum class UpdateOutcome {
    // Written, checked (the application checksum is 0), started, and its
    // application now reports the package's version.
    kUpdated,
    // Skipped: its application already reports the package's version
    // (UpdateOptions::force writes it all the same). Nothing was sent but reads.
    kAlreadyCurrent,
    // Refused: the application reports a newer version than the package's
    // (UpdateOptions::force writes it all the same). Nothing was sent but reads.
    kNewerInstalled,
    // Refused: the boot loader's record of the installed firmware names
    // another board (HwId) than the package. Known only once the boot loader
    // answers, so the controller was restarted, nothing was written, and its
    // application was started again (`inBootLoader` says whether that worked).
    // force does not override it: nobody is there to confirm it per controller.
    kBoardMismatch,
    // Refused, never restarted: its state shows a leak, the alarm relay on or
    // a valve between its ends (moving); `text` says which. The line runner
    // goes on with the next controller.
    kUnsafe,
    // Refused, never restarted: a boot loader already answers on the line.
    // Boot-loader frames carry no address, so a second one would answer every
    // frame meant for the first; whose it is cannot be told.
    kBootLoaderBusy,
    // Failed: no answer at the address, the restart not acknowledged, no boot
    // loader came up, a block refused or unanswered, the checksum after the
    // write not 0, the application not started, another version read back,
    // or the caller's cancel. `text` says which and where; `inBootLoader`
    // says whether the controller was left in its boot loader (then its
    // application is not running and nothing else may be restarted on the
    // line until it is dealt with: rerun the update, or start it).
    kFailed,
    // Not started by the line runner: an earlier controller was left in its
    // boot loader (`text` names it), or the run was cancelled before it.
    kNotStarted,
};

// "updated", "already current", "newer installed", "board mismatch",
// "unsafe", "boot loader busy", "failed", "not started": the result column
// of brenvoltctl's table and the "result" value of its JSON.
const char* OutcomeName(UpdateOutcome outcome);

// The stages a controller's update goes through, in order, as the progress
// hook names them. A refusal or a failure ends the sequence in any of them.
enum class UpdateStage {
    kReading,      // its state, serial number and version asked through the application
    kRestarting,   // the restart command sent to its address alone
    kBootLoader,   // waiting for its boot loader, then reading its device record
    kWriting,      // blocks written, each confirmed by the boot loader
    kVerifying,    // the application checksum asked for
    kStarting,     // StartApp, then waiting for the application to answer
    kDone,         // the sequence has ended, whatever its outcome (`sofar` is the result)
};

struct UpdateOptions {
    // Write even when the application reports the package's version or a
    // newer one (never over a board mismatch, a busy line or an unsafe state).
    bool force = false;
    // After the restart, how long the boot loader is waited for (pinged
    // every kPingPauseMs).
    std::uint32_t bootLoaderWaitMs = 3000;
    // After StartApp, how long the application is waited for before its
    // version is read back.
    std::uint32_t applicationWaitMs = 5000;
    // Tries of each read through the application and of the checksum after
    // the write: one lost reply does not fail a controller.
    int readAttempts = 3;
};

// What the caller learns while the sequence runs. Every hook is called on
// the thread that runs the sequence, between exchanges; none may block long
// (the line is held meanwhile) or touch the link. Any may be empty.
struct UpdateHooks {
    // A new stage begins; `sofar` holds what is known by then (serial and
    // version before from kRestarting on: a bridge names the controller in its
    // "line busy" diagnostic with it).
    std::function<void(UpdateStage stage, const struct ControllerUpdateResult& sofar)> stage;
    // The write's progress, 0..100 (Home Assistant's update_percentage):
    // 0 before the first block, then after each confirmed block; monotonic.
    std::function<void(int percent)> progress;
    // Set from any thread to stop: looked at between exchanges. Before the
    // restart nothing is done (kFailed, not in its boot loader); during the
    // write the block under way ends whole and the controller stays in its
    // boot loader (kFailed, inBootLoader): a half-written application must
    // not be started. nullptr: never.
    const std::atomic<bool>* cancel = nullptr;
};

// One controller's result.
struct ControllerUpdateResult {
    std::uint8_t address = 0;
    // From its settings block read through the application; 0 when not read.
    std::uint32_t serial = 0;
    // Its application's SoftVersion (high byte major, low byte minor) before
    // the update and read back after it; unset when not read.
    std::optional<std::uint16_t> versionBefore;
    std::optional<std::uint16_t> versionAfter;
    UpdateOutcome outcome = UpdateOutcome::kNotStarted;
    // The controller was left in its boot loader (kFailed, or kBoardMismatch
    // whose StartApp failed): its application is not running.
    bool inBootLoader = false;
    // One line saying why, in English ("leak on sensor 1, 3; alarm relay on",
    // "block 12 of 216 at 0x08001580 refused by the boot loader"); for
    // kUpdated and kAlreadyCurrent what was done ("1.4 -> 1.5").
    std::string text;

    // The controller runs the package's version now: kUpdated or kAlreadyCurrent.
    bool OnPackageVersion() const {
        return outcome == UpdateOutcome::kUpdated || outcome == UpdateOutcome::kAlreadyCurrent;
    }
};

// Pause between pings while a boot loader or an application is waited for.
inline constexpr std::uint32_t kPingPauseMs = 100;

// Runs the whole sequence for the controller at `address` (1..247) with the
// prepared, checked `plan` (plan.Ok(); its Wire is what is written and its
// ImageInfo() gives the version and the board):
//   1. through the application: its state (leak, relay, valves), its serial
//      number and version; skip or refuse as above;
//   2. one ping: refused (kBootLoaderBusy) if any boot loader answers;
//   3. the restart command to `address` alone (function 6, RestartRegister,
//      RestartGuard), then pings until its boot loader answers;
//   4. its device record: refused (kBoardMismatch) on another board, with
//      StartApp to bring the application back;
//   5. every block written and confirmed, the checksum read (must be 0);
//   6. StartApp, the application waited for at `address`, its version read
//      back: kUpdated when it is the package's.
//
// THREADING: synchronous. It runs on the calling thread, which must already
// own `link` (an open link, created with DeviceLink::ReplyCheck::None: the
// sequence speaks both Modbus and boot-loader frames and checks every reply
// itself) and must not let anything else exchange on it until this returns:
// brenvoltctl's line-update thread, or the bridge's LinePoller worker with its
// polling paused. It blocks for the whole update: about 16 s of wire time for
// a full image at 19,200 baud, plus the waits above. Nothing here keeps
// state between calls, so two links may run it on two threads at once.
ControllerUpdateResult UpdateController(DeviceLink& link, const firmware::UpdatePlan& plan, std::uint8_t address,
                                        const UpdateOptions& options, const UpdateHooks& hooks = {});

// Whether any boot loader answers on the line: a ping answered, or answered
// with bytes that are not a reply (two boot loaders answering at once
// collide, and a garbled reply is as much a sign of one as a good one); a
// silent line is asked twice. Same threading as UpdateController.
bool BootLoaderAnswers(DeviceLink& link);

}  // namespace updater
