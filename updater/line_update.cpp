// The update of the controllers of one line in turn, with the line's rules.
#include "updater/line_update.h"

#include <algorithm>

namespace updater {

// std::all_of is true on an empty range, so a run given no addresses counts as all on the
// package's version.
bool LineUpdateReport::AllOnPackageVersion() const {
    return std::all_of(controllers.begin(), controllers.end(),
                       [](const ControllerUpdateResult& r) { return r.OnPackageVersion(); });
}

namespace {

std::string Named(const ControllerUpdateResult& r) {
    // For example, address 5 with serial 21050043 gives "controller 5 (S/N 21050043)". A serial of
    // 0 leaves the parenthesis out.
    std::string text = "controller " + std::to_string(r.address);
    if (r.serial != 0) text += " (S/N " + std::to_string(r.serial) + ")";
    return text;
}

}  // namespace

LineUpdateReport UpdateLine(DeviceLink& link, const firmware::UpdatePlan& plan,
                            const std::vector<std::uint8_t>& addresses, const UpdateOptions& options,
                            const LineUpdateHooks& hooks) {
    LineUpdateReport report;
    // Every entry is sized and given its address before anything can return, so each early exit
    // still reports one entry per address, in list order.
    report.controllers.resize(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) report.controllers[i].address = addresses[i];
    // Any of them would be restarted into a boot loader that answers
    // together with the one already there.
    if (!addresses.empty() && BootLoaderAnswers(link)) {
        report.stopReason = "a boot loader already answers on the line";
        for (ControllerUpdateResult& r : report.controllers) {
            r.outcome = UpdateOutcome::kBootLoaderBusy;
            r.text = report.stopReason + " (a controller is in its boot loader): not restarted";
        }
        return report;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // The cancel is read only between controllers, so the one in progress is never cut off
        // here. The current one and all later ones keep their initial outcome and get only the
        // text.
        if (hooks.each.cancel && hooks.each.cancel->load(std::memory_order_acquire)) {
            report.stopReason = "cancelled";
            for (std::size_t j = i; j < addresses.size(); ++j) report.controllers[j].text = "cancelled before it began";
            return report;
        }
        if (hooks.controllerStarts) hooks.controllerStarts(i, addresses[i]);
        // The whole entry is replaced by UpdateController's result.
        report.controllers[i] = UpdateController(link, plan, addresses[i], options, hooks.each);
        const ControllerUpdateResult& done = report.controllers[i];
        if (hooks.controllerDone) hooks.controllerDone(i, done);
        if (done.inBootLoader) {
            report.stopReason = Named(done) + " was left in its boot loader";
            // The loop starts at i + 1 so the controller that stopped the run keeps its own
            // result.
            for (std::size_t j = i + 1; j < addresses.size(); ++j)
                report.controllers[j].text = "not started: " + report.stopReason;
            return report;
        }
    }
    return report;
}

}  // namespace updater
