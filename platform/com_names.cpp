/*
 * Turns the COM numbers that settings keep into device paths and back. On non-Windows systems
 * ComDevicePath asks alias lookups first, in order, and falls back to three fixed blocks of 32
 * numbers, each tied to one Linux device prefix. On Windows the system's own COM device namespace
 * is used instead. ComDeviceShownPath resolves the chosen path for display. FixedComNumber and
 * ParseComName go the other way: from a device name or a COM name to the number.
 */
#include "platform/com_names.h"

#include <filesystem>
#include <system_error>

#include "platform/data_folders.h"

namespace platform {

namespace {

// A block maps the COM numbers first..first+31 to a device prefix with an index 0..31.
struct FixedBlock {
    int first;
    std::string_view device;
};

// Each block holds 32 numbers. ttyS and the first USB adapter get the numbers
// Wine gives them on a stock kernel, so a number means the same port there.
constexpr FixedBlock kBlocks[] = {{1, "ttyS"}, {33, "ttyUSB"}, {65, "ttyACM"}};
// Both directions depend on this size. For example, COM32 is ttyS31, and COM33 starts the ttyUSB
// block at index 0.
constexpr int kBlockSize = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal 0..kLastComNumber without sign or leading zero; -1 otherwise.
int SmallNumber(std::string_view digits) {
    // Inputs longer than three digits are refused before the loop, so `value` cannot overflow.
    // "07" gives -1 for its leading zero, and "256" gives -1 for exceeding 255.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return -1;
    int value = 0;
    for (char c : digits) {
        if (!IsDigit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value <= kLastComNumber ? value : -1;
}

// Only `text` is upper-cased, ASCII letters only, so `prefix` must already be upper case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (a != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// Empty lookups are skipped. With no alias, COM40 falls in the block starting at 33 and gives
// /dev/ttyUSB7. COM100 lies past the last block and gives an empty string.
std::string ComDevicePath(int number, std::span<const ComAliasLookup> aliases) {
    if (number < kFirstComNumber || number > kLastComNumber) return {};
    for (const ComAliasLookup& lookup : aliases) {
        if (!lookup) continue;
        if (std::optional<std::string> alias = lookup(number)) return *alias;
    }
    for (const FixedBlock& block : kBlocks) {
        if (number >= block.first && number < block.first + kBlockSize)
            return "/dev/" + std::string(block.device) + std::to_string(number - block.first);
    }
    return {};
}

// Elsewhere, one lookup per alias folder is built in ComAliasFolders order, so the user's folder
// outranks the machine's.
std::string ComDevicePath(int number) {
#ifdef _WIN32
    // COM numbers are the system's own: the device namespace names each.
    if (number < kFirstComNumber || number > kLastComNumber) return {};
    return "\\\\.\\COM" + std::to_string(number);
#endif
    std::vector<ComAliasLookup> lookups;
    for (std::string& folder : ComAliasFolders()) lookups.push_back(AliasFolderLookup(std::move(folder)));
    return ComDevicePath(number, lookups);
}

// canonical follows the whole chain of links but fails when the final target is missing.
// read_symlink then gives the link's first target as written. If that also fails, the alias path
// itself is returned.
std::string ComDeviceShownPath(int number) {
    const std::string path = ComDevicePath(number);
#ifdef _WIN32
    return path;
#endif
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_symlink(path, ec)) return path;
    const std::filesystem::path device = std::filesystem::canonical(path, ec);
    if (!ec) return device.string();
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    return ec ? path : target.string();
}

// When the user config home is empty, only the machine-wide folder is searched.
std::vector<std::string> ComAliasFolders() {
    std::vector<std::string> folders;
    if (std::string config = UserConfigHome(); !config.empty()) folders.push_back(config + "/brenvolt/ports");
    folders.push_back("/etc/brenvolt/ports");
    return folders;
}

// The folder is moved into the lambda, so each lookup owns its path string and outlives the
// caller's. Any status error counts as no alias.
ComAliasLookup AliasFolderLookup(std::string folder) {
    return [folder = std::move(folder)](int number) -> std::optional<std::string> {
        if (number < kFirstComNumber || number > kLastComNumber) return std::nullopt;
        std::string path = folder + "/COM" + std::to_string(number);
        std::error_code ec;
        // symlink_status: a link whose target is missing still pins the number.
        if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found || ec)
            return std::nullopt;
        return path;
    };
}

// The name must be longer than the prefix, so a bare "ttyUSB" is skipped. "ttyUSB5" gives 33+5=38.
// "ttyS32" parses to index 32, is outside the block, and gives 0.
int FixedComNumber(std::string_view deviceName) {
    for (const FixedBlock& block : kBlocks) {
        if (deviceName.size() <= block.device.size() || deviceName.substr(0, block.device.size()) != block.device)
            continue;
        const int index = SmallNumber(deviceName.substr(block.device.size()));
        if (index >= 0 && index < kBlockSize) return block.first + index;
    }
    return 0;
}

// The device-namespace prefix is removed only as written, while "COM" matches in any case. "COM0"
// and "COM" alone fail. A null `number` only checks the name.
bool ParseComName(std::string_view name, int* number) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
    if (!StartsWithNoCase(name, "COM")) return false;
    const int value = SmallNumber(name.substr(3));
    if (value < kFirstComNumber) return false;
    if (number) *number = value;
    return true;
}

}  // namespace platform
