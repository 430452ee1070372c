// Reading the firmware folder: which files, checked how, and the newest per board.
#include "bridge/firmware_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "bridge/readable_file.h"

namespace bridge {

namespace fs = std::filesystem;

namespace {

// The ending must be given in lower case, because each of its characters is compared with the
// name's character lowered, so "FW.HEX" matches ".hex". A name no longer than the ending, such as
// ".hex" itself, never matches.
bool EndsWithNoCase(const std::string& name, std::string_view end) {
    if (name.size() <= end.size()) return false;
    return std::equal(end.begin(), end.end(), name.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Dot names are rejected before the ending is looked at, so ".fw.hex" is left alone even though it
// has a firmware ending.
bool FirmwareName(const std::string& name) {
    return !name.empty() && name.front() != '.' && (EndsWithNoCase(name, ".fenk") || EndsWithNoCase(name, ".hex"));
}

// The file read and checked as the updater's window reads the one chosen.
void Read(const std::string& path, const std::string& name, std::optional<FirmwarePackage>& package,
          std::string& reason) {
    package.reset();
    reason.clear();
    // The plan is built once here and then shared by the package, so a later offer or install uses
    // the image prepared when the file was scanned.
    auto plan = std::make_shared<firmware::UpdatePlan>(firmware::PlanUpdate(path));
    if (!plan->Ok()) {
        reason = plan->error;
        return;
    }
    const protocol::DeviceRecord record = plan->ImageInfo();
    // Nothing to compare with a controller: no version, no board.
    if (!protocol::HasValidMagic(record)) {
        reason = "в образе нет описания ПО (DeviceRecord)";
        return;
    }
    package = FirmwarePackage{path, name, record, std::move(plan)};
}

}  // namespace

// A missing folder is reported before any other status error. Opening a directory iterator is the
// only test of read permission.
std::string FirmwareFolderProblem(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return "an absolute path is wanted, not '" + folder + "'";
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found) return folder + " is missing";
    if (error) return folder + " cannot be read: " + error.message();
    if (status.type() != fs::file_type::directory) return folder + " is not a folder";
    fs::directory_iterator probe(folder, error);
    if (error) return folder + " cannot be read: " + error.message();
    return "";
}

FirmwareScan FirmwareFolder::Scan() {
    FirmwareScan scan;
    scan.error = FirmwareFolderProblem(folder_);
    if (!scan.error.empty()) {
        // Every remembered file is forgotten after a folder problem, so each file is read afresh
        // once the folder is usable again.
        seen_.clear();
        return scan;
    }
    std::error_code error;
    std::vector<std::string> names;
    // Bounded: a folder that grows while it is read must not keep this loop going.
    fs::directory_iterator it(folder_, error), end;
    // The count covers every entry, not only firmware names, so 10000 unrelated entries also end
    // the listing. A read error ends it too and is reported below.
    for (std::size_t n = 0; !error && it != end && n < 10000; it.increment(error), ++n) {
        const std::string name = it->path().filename().string();
        if (!FirmwareName(name)) continue;
        // Links are followed: a site may keep its packages elsewhere.
        std::error_code e;
        if (!fs::is_regular_file(it->path(), e)) {
            scan.skipped.push_back({name, "не обычный файл"});
            continue;
        }
        names.push_back(name);
    }
    // After a failed listing seen_ is left as it was, so the next good scan can still reuse it.
    if (error) {
        scan.error = folder_ + " cannot be read: " + error.message();
        return scan;
    }
    // Sorting puts packages in file-name order and makes the kMaxFiles limit keep the first 64
    // names, the same ones on every scan.
    std::sort(names.begin(), names.end());
    std::map<std::string, Seen> now;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (i >= kMaxFiles) {
            scan.skipped.push_back({name, "в папке больше " + std::to_string(kMaxFiles) + " файлов ПО"});
            continue;
        }
        const std::string path = folder_ + "/" + name;
        std::error_code e;
        Seen seen;
        seen.size = fs::file_size(path, e);
        seen.time = e ? 0 : static_cast<std::int64_t>(fs::last_write_time(path, e).time_since_epoch().count());
        const auto before = seen_.find(name);
        // Reuse needs both size and time read without error. A reused entry keeps its earlier
        // package or its earlier reason, so an unchanged refused file is not checked again either.
        if (!e && before != seen_.end() && before->second.size == seen.size && before->second.time == seen.time) {
            seen = before->second;
        } else if (const std::string why = UnreadableFileReason(path); !why.empty()) {
            seen.reason = "файл " + why;
        } else {
            Read(path, name, seen.package, seen.reason);
        }
        if (seen.package) scan.packages.push_back(*seen.package);
        else scan.skipped.push_back({name, seen.reason});
        now[name] = std::move(seen);
    }
    // Only this scan's names are kept, so a deleted file is dropped and is read again if it comes
    // back.
    seen_ = std::move(now);
    return scan;
}

const FirmwarePackage* NewestFor(const std::vector<FirmwarePackage>& packages, std::optional<std::uint32_t> board,
                                 std::string& why) {
    why.clear();
    if (packages.empty()) {
        why = "в папке нет файлов ПО";
        return nullptr;
    }
    std::set<std::uint32_t> boards;
    for (const FirmwarePackage& p : packages) boards.insert(p.record.hwId);
    // If the controller's board is unknown and the folder holds packages for one board only, that
    // board is assumed; with several boards none is guessed.
    if (!board && boards.size() > 1) {
        why = "в папке ПО для нескольких плат, а плата контроллера ещё не известна";
        return nullptr;
    }
    const std::uint32_t wanted = board ? *board : *boards.begin();
    const FirmwarePackage* best = nullptr;
    // At equal versions the first file by name: the same choice every time.
    for (const FirmwarePackage& p : packages)
        if (p.record.hwId == wanted && (!best || p.record.ver > best->record.ver)) best = &p;
    if (!best) why = "в папке нет ПО для платы " + std::to_string(wanted);
    return best;
}

std::string PackageTitle(const FirmwarePackage& package) {
    const std::string device = protocol::DeviceText(package.record);
    // An image with no device text is titled "Brenvolt" and its version.
    return (device.empty() ? std::string("Brenvolt") : device) + " " + protocol::VersionText(package.record.ver);
}

std::string PackageSummary(const FirmwarePackage& package) {
    return package.fileName + ": плата " + std::to_string(package.record.hwId) + ", " +
           protocol::CpuText(package.record) + ", " + std::to_string(package.plan->prepared.image.size()) + " байт";
}

}  // namespace bridge
