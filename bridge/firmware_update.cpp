// The update entity's state payload and the install command's parsing.
#include "bridge/firmware_update.h"

#include <atomic>

#include "device/json_writer.h"
#include "updater/controller_update.h"

namespace bridge {

std::string FirmwareStatePayload(const FirmwareUpdateState& s) {
    device::JsonObject o;
    o.Text("installed_version", s.installed)
        .Text("latest_version", s.latest)
        .Text("title", s.title)
        .Text("release_summary", s.summary)
        .Flag("in_progress", s.inProgress);
    // The key is always present: the number while a write reports progress, JSON null otherwise.
    if (s.percentage) o.Number("update_percentage", *s.percentage);
    else o.Null("update_percentage");
    return o.Text("last_result", s.lastResult).Str();
}

bool ParseInstall(const std::string& payload, std::string& error) {
    const std::size_t first = payload.find_first_not_of(" \t\r\n");
    // Spaces, tabs and line breaks around the payload are trimmed, so "install\n" is accepted. An
    // empty or all-blank payload becomes "" and is refused.
    const std::string text =
        first == std::string::npos ? "" : payload.substr(first, payload.find_last_not_of(" \t\r\n") - first + 1);
    if (text == kInstallPayload) return true;
    error = "Команда не выполнена. Недопустимое значение \"Обновление ПО\": допустимо install.";
    return false;
}

FirmwareInstaller UpdaterInstaller() {
    return [](transport::DeviceLink& link, std::uint8_t address, const FirmwarePackage& package,
              const std::function<void(int)>& progress, const std::function<bool()>& stopping) {
        // cancel, and the hooks that capture it by reference, live only for this one call of
        // UpdateController.
        std::atomic<bool> cancel{false};
        updater::UpdateHooks hooks;
        // The sequence looks at `cancel` between exchanges; these hooks run
        // between them, so the bridge's end reaches it at the next one.
        hooks.stage = [&](updater::UpdateStage stage, const updater::ControllerUpdateResult&) {
            if (stopping()) cancel = true;
            // From the restart on the controller is out of its application.
            if (stage == updater::UpdateStage::kRestarting) progress(0);
        };
        hooks.progress = [&](int percent) {
            if (stopping()) cancel = true;
            progress(percent);
        };
        hooks.cancel = &cancel;
        const updater::ControllerUpdateResult r =
            updater::UpdateController(link, *package.plan, address, updater::UpdateOptions{}, hooks);
        InstallOutcome out;
        out.ok = r.OnPackageVersion();
        using O = updater::UpdateOutcome;
        // A board mismatch counts as refused only while the controller is still in its
        // application. Once found from the boot loader, the controller has already left its
        // application.
        out.refused = r.outcome == O::kAlreadyCurrent || r.outcome == O::kNewerInstalled || r.outcome == O::kUnsafe ||
                      r.outcome == O::kBootLoaderBusy || (r.outcome == O::kBoardMismatch && !r.inBootLoader);
        // Spaces in the outcome's name become dashes, so a two-word name gives a single token for
        // the error topic.
        out.code = updater::OutcomeName(r.outcome);
        for (char& c : out.code)
            if (c == ' ') c = '-';
        // Only a completed update records the board, and it is taken from the package's HwId
        // rather than from the result.
        if (r.outcome == O::kUpdated) out.board = package.record.hwId;
        // The success text carries the version the updater reports and the file name. The failure
        // text also names the outcome, with its spaces kept.
        out.text = out.ok ? "ПО " + r.text + " (" + package.fileName + ")"
                          : "Обновление ПО из " + package.fileName + " не выполнено (" + updater::OutcomeName(r.outcome) +
                                "): " + r.text;
        return out;
    };
}

}  // namespace bridge
