// A controller's firmware as Home Assistant's update entity shows it
// (BASE/<serial>/firmware), and the install that the entity's command starts:
// what it is handed on the line's thread and what it gives back.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/firmware_folder.h"

namespace transport { class DeviceLink; }

namespace bridge {

// The state topic's JSON: installed_version, latest_version, title,
// release_summary, in_progress, update_percentage (null when no write runs),
// and last_result, the outcome of the last install through this bridge.
struct FirmwareUpdateState {
    std::string installed;
    std::string latest;  // the installed one when nothing newer is offered
    std::string title;
    std::string summary;
    bool inProgress = false;
    std::optional<int> percentage;
    std::string lastResult;
};
std::string FirmwareStatePayload(const FirmwareUpdateState& state);

// The install command's payload (payload_install); false, with the refusal,
// for anything else.
inline constexpr const char* kInstallPayload = "install";
bool ParseInstall(const std::string& payload, std::string& error);

struct InstallOutcome {
    bool ok = false;  // the controller runs the package's version
    // The result in the updater's words: the refusal (a leak, the alarm
    // relay, moving valves, another board, a boot loader already answering,
    // already current) or why the write failed, where the controller was left.
    std::string text;
    // Refused before anything was written: the controller runs its
    // application (already current, a newer version, unsafe, another board,
    // a boot loader already answering).
    bool refused = false;
    // For the error topic: the outcome as brenvoltctl names it, with dashes
    // ("unsafe", "board-mismatch", "failed").
    std::string code;
    // The board the boot loader reported, once it did.
    std::optional<std::uint32_t> board;
};

// The per-controller update sequence, run on the line's own thread with the
// poll of the line waiting. `progress` is called first when the controller
// leaves its application (the restart), then takes 0..100 as the blocks are
// written; `stopping` turns true when the bridge ends.
using FirmwareInstaller = std::function<InstallOutcome(
    transport::DeviceLink& link, std::uint8_t address, const FirmwarePackage& package, const std::function<void(int)>& progress,
    const std::function<bool()>& stopping)>;

// The updater's own sequence (updater/controller_update.h), the one
// brenvoltctl flash runs: the installer the bridge uses.
FirmwareInstaller UpdaterInstaller();

}  // namespace bridge
