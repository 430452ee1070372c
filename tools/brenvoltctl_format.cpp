/*
 * Turns decoded device values into caption/value rows and prints them aligned, counting UTF-8 code
 * points so that Cyrillic and Latin captions line up. StateRows, SetupRows and DeviceInfoRows only
 * build rows. AlignedRows lays them out, using DisplayWidth and CaptionWidth. TerminalSafe escapes
 * control bytes in text that comes from a controller or the journal. ProgressBar and JournalLine
 * each produce one line, apart from the rows.
 */
#include "tools/brenvoltctl_format.h"

#include <algorithm>
#include <cstdio>

#include "journal/journal_store.h"
#include "protocol/register_map.h"

namespace tools {

namespace {

using namespace protocol;

// Window captions of the state page, in the window's order after the
// sensors and valves.
struct ValueCaption {
    const char* caption;
    // A pointer to a string member, so that one loop in StateRows reads every field named in the
    // table.
    std::string device::StateView::*member;
};
// The table's order is the printed order. Each entry must name a std::string field of StateView.
constexpr ValueCaption kStateCaptions[] = {
    {"Длительность аварии:", &device::StateView::alarmSec},
    {"Режим \"Уборка\":", &device::StateView::cleaning},
    {"версия ПО:", &device::StateView::ver},
    {"CS ПО:", &device::StateView::cs},
    {"Открывание клапан 1:", &device::StateView::openSec1},
    {"Закрывание клапан 1:", &device::StateView::closeSec1},
    {"Перегрузка клапан 1:", &device::StateView::over1},
    {"Открывание клапан 2:", &device::StateView::openSec2},
    {"Закрывание клапан 2:", &device::StateView::closeSec2},
    {"Перегрузка клапан 2:", &device::StateView::over2},
};

// "Датчик 1: В норме" as the caption "Датчик 1:" and the value "В норме".
Row SplitLine(const std::string& prefix, const std::string& line) {
    // The caption is the prefix without its trailing spaces. The value is the line past the
    // prefix's byte length. Example: prefix "Датчик 1: " and line "Датчик 1: В норме" give "Датчик
    // 1:" and "В норме".
    std::string caption = prefix;
    while (!caption.empty() && caption.back() == ' ') caption.pop_back();
    // std::min makes a line shorter than the prefix give an empty value instead of throwing.
    return {caption, line.substr(std::min(prefix.size(), line.size()))};
}

}  // namespace

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), that is, one per code point.
// Example: "Код:" is 7 bytes and counts 4.
std::size_t DisplayWidth(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t CaptionWidth(const std::vector<Row>& rows) {
    std::size_t width = 0;
    for (const Row& r : rows) width = std::max(width, DisplayWidth(r.caption));
    return width;
}

std::string AlignedRows(const std::vector<Row>& rows, std::string_view indent, std::size_t captionWidth) {
    // The width is never below the widest caption here, so the subtraction in the padding below
    // cannot wrap.
    const std::size_t width = std::max(captionWidth, CaptionWidth(rows));
    std::string text;
    for (const Row& r : rows) {
        text += indent;
        text += r.caption;
        // Two spaces follow the widest caption. Example: with "CPU:" (4) and "Плата:" (6), "CPU:"
        // gets 4 spaces and "Плата:" gets 2.
        text.append(width - DisplayWidth(r.caption) + 2, ' ');
        text += r.value;
        text += '\n';
    }
    return text;
}

std::string TerminalSafe(std::string_view text) {
    std::string safe;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are escaped; bytes from 0x80 pass, so UTF-8 text survives.
        // Example: a newline becomes the four characters \x0A, which with the terminating null
        // fill escape[5] exactly.
        if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            safe += escape;
        } else {
            safe += c;
        }
    }
    return safe;
}

std::vector<Row> StateRows(const device::StateView& view) {
    std::vector<Row> rows;
    // Four sensors and two valves, so view.sens must hold at least 4 entries and view.valves at
    // least 2.
    for (int n = 1; n <= 4; ++n) rows.push_back(SplitLine(device::SensorPrefix(n), view.sens[n - 1]));
    for (int n = 1; n <= 2; ++n) rows.push_back(SplitLine(device::ValvePrefix(n), view.valves[n - 1]));
    for (const ValueCaption& c : kStateCaptions) rows.push_back({c.caption, view.*c.member});
    for (std::size_t i = 0; i < device::kIndicators.size(); ++i)
        rows.push_back({std::string(device::kIndicators[i].caption) + ":",
                        view.indicators[i] == device::kIndicators[i].lit ? "on" : "off"});
    return rows;
}

std::vector<Row> SetupRows(const device::SetupView& view) {
    // The serial number is split like a sensor line: the caption "S/N:" and whatever follows the
    // first five bytes of serNum. A valveMode of 0 reads "Одновременно"; any other value reads "По
    // очереди".
    return {
        SplitLine("S/N: ", view.serNum),
        {"Адрес MODBUS:", std::to_string(view.modbusAdr)},
        {"Длительность управления клапаном, с:", view.motorTime},
        {"Длительность звукового сигнала \"Авария\", мин:", view.alarmTime},
        {"Длительность задержки появления аварии, мс:", view.sensorTime},
        {"Длительность режима \"Уборка\", с:", view.cleanTime},
        {"Управление двумя клапанами:", view.valveMode == 0 ? "Одновременно" : "По очереди"},
    };
}

std::vector<Row> DeviceInfoRows(const protocol::DeviceRecord& info) {
    return {
        {"Устройство:", TerminalSafe(protocol::DeviceText(info))},
        {"Версия ПО:", protocol::VersionText(info.ver)},
        {"CPU:", TerminalSafe(protocol::CpuText(info))},
        {"Плата:", std::to_string(info.hwId)},
        {"Размер:", std::to_string(info.size)},
        {"Код:", protocol::Hex8Text(info.corrCode)},
    };
}

std::string ProgressBar(int position, int maximum, int width) {
    // A negative maximum counts as 0, and the position is clamped to 0..total. The arithmetic is
    // 64-bit, so done * 100 cannot overflow. Example: 1664 of 4096 at width 30 fills 49920 / 4096
    // = 12 cells and shows 40%.
    const long long total = std::max(maximum, 0);
    const long long done = std::clamp<long long>(position, 0, total);
    const long long filled = total ? done * width / total : 0;
    const long long percent = total ? done * 100 / total : 0;
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    char tail[48];
    std::snprintf(tail, sizeof tail, "] %3lld%%  %lld/%lld", percent, done, total);
    return bar + tail;
}

std::string JournalLine(const journal::JournalEvent& e, std::int64_t now) {
    // A serial or address of 0 prints as "-". The future mark follows the time. The whole line is
    // escaped at the end, so the kind, text and detail are covered as well.
    std::string line = e.time.local +
                       (journal::StampedInFuture(e, now) ? std::string(" (") + kJournalFutureMark + ")" : "") +
                       "  S/N " + (e.serial ? std::to_string(e.serial) : std::string("-")) + "  адрес " +
                       (e.address ? std::to_string(e.address) : std::string("-")) + "  " + e.kind + "  " + e.text;
    if (!e.detail.empty()) line += " — " + e.detail;
    return TerminalSafe(line) + "\n";
}

}  // namespace tools
