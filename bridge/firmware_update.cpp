// The update entity's state payload and the install command's parsing.
#include "bridge/firmware_update.h"

#include "device/json_writer.h"

namespace bridge {

std::string FirmwareStatePayload(const FirmwareUpdateState& s) {
    device::JsonObject o;
    o.Text("installed_version", s.installed)
        .Text("latest_version", s.latest)
        .Text("title", s.title)
        .Text("release_summary", s.summary)
        .Flag("in_progress", s.inProgress);
    if (s.percentage) o.Number("update_percentage", *s.percentage);
    else o.Null("update_percentage");
    return o.Text("last_result", s.lastResult).Str();
}

bool ParseInstall(const std::string& payload, std::string& error) {
    const std::size_t first = payload.find_first_not_of(" \t\r\n");
    const std::string text =
        first == std::string::npos ? "" : payload.substr(first, payload.find_last_not_of(" \t\r\n") - first + 1);
    if (text == kInstallPayload) return true;
    error = "Команда не выполнена. Недопустимое значение \"Обновление ПО\": допустимо install.";
    return false;
}

}  // namespace bridge
