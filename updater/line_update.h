// The firmware update of several controllers of one RS-485 line, one after
// the other, with the line's rules: no start while a boot loader already
// answers, a controller left in its boot loader stops the rest, a safety
// refusal goes on with the next. brenvoltctl flash --addresses/--all runs it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/controller_update.h"

namespace updater {

struct LineUpdateHooks {
    // Before controller `index` of the list (0-based) begins, and after it
    // ends with its result. Called on the running thread.
    std::function<void(std::size_t index, std::uint8_t address)> controllerStarts;
    std::function<void(std::size_t index, const ControllerUpdateResult& result)> controllerDone;
    // Passed to every controller's sequence (stage, progress, cancel).
    UpdateHooks each;
};

struct LineUpdateReport {
    // One per address of the list, in its order, every one filled in
    // (kNotStarted for those never begun).
    std::vector<ControllerUpdateResult> controllers;
    // Why the run stopped before the end of the list; empty when every
    // controller had its turn. "a boot loader already answers on the line",
    // "controller 5 (S/N 21050043) was left in its boot loader", "cancelled".
    std::string stopReason;

    // Every controller of the list ended on the package's version: the
    // command's exit status is 0 only then.
    bool AllOnPackageVersion() const;
};

// Updates the controllers at `addresses` (1..247 each, no repeats: the caller
// checks) in the list's order with UpdateController:
//   - before the first, BootLoaderAnswers: if any boot loader answers, none is
//     started, every one gets kBootLoaderBusy and stopReason says so;
//   - a controller that ends with inBootLoader set stops the run: the rest get
//     kNotStarted naming it (its boot loader would answer the next one's
//     frames);
//   - every other outcome (skipped, refused as unsafe, on another board, a
//     newer version, failed but back in its application) goes on with the
//     next;
//   - a cancel (hooks.each.cancel) ends the run after the current
//     controller; the rest get kNotStarted.
// THREADING: as UpdateController: synchronous, on the thread that owns `link`.
LineUpdateReport UpdateLine(DeviceLink& link, const firmware::UpdatePlan& plan,
                            const std::vector<std::uint8_t>& addresses, const UpdateOptions& options,
                            const LineUpdateHooks& hooks = {});

}  // namespace updater
