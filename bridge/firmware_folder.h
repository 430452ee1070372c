// The bridge's firmware folder ([Firmware] Folder=): the .fenk and .hex files
// there, each read and checked as the updater reads a file the user chose,
// the newest one per board, and why a file that cannot be used is skipped.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/update_plan.h"

namespace bridge {

struct FirmwarePackage {
    std::string path;
    std::string fileName;
    protocol::DeviceRecord record{};  // the image's: Ver, HwId (the board), Device, Cpu
    // Prepared, checked against the application area, and scrambled for the
    // boot loader; shared, never changed once read.
    std::shared_ptr<const firmware::UpdatePlan> plan;
};

struct SkippedFile {
    std::string fileName;
    std::string reason;
    bool operator==(const SkippedFile&) const = default;
};

struct FirmwareScan {
    // Why the folder itself cannot be read; empty when it could.
    std::string error;
    std::vector<FirmwarePackage> packages;  // in file-name order
    std::vector<SkippedFile> skipped;
};

// Why `folder` cannot be the firmware folder (not absolute, missing, not a
// folder, not readable), as a sentence without a full stop; empty when it can.
std::string FirmwareFolderProblem(const std::string& folder);

// Reads the folder: only regular files (or links to them) named *.fenk or
// *.hex in any case; names that start with a dot (an editor's or a copy's
// temporaries) and anything else are left alone. A file whose size and time
// are those of the last Scan is not read again.
class FirmwareFolder {
public:
    // More files are skipped, each with the reason: the folder is a shelf of
    // a few packages, not an archive.
    static constexpr std::size_t kMaxFiles = 64;

    explicit FirmwareFolder(std::string folder) : folder_(std::move(folder)) {}
    const std::string& Folder() const { return folder_; }
    FirmwareScan Scan();

private:
    struct Seen {
        std::uintmax_t size = 0;
        std::int64_t time = 0;
        std::optional<FirmwarePackage> package;
        std::string reason;  // when not a package
    };
    std::string folder_;
    std::map<std::string, Seen> seen_;  // by file name
};

// The package a controller is offered: the highest version among those for
// `board` (HwId); while the controller's board is not known (the application
// does not tell it, only its boot loader does), the highest version when
// every package is for one board. Nullptr, with `why`, when there is none.
const FirmwarePackage* NewestFor(const std::vector<FirmwarePackage>& packages, std::optional<std::uint32_t> board,
                                 std::string& why);

// What Home Assistant shows of a package: "BRENVOLT 2.3" and the file with
// its header ("fw-2.3.fenk: плата 7, STM32F030C8T6, 4096 байт").
std::string PackageTitle(const FirmwarePackage& package);
std::string PackageSummary(const FirmwarePackage& package);

}  // namespace bridge
