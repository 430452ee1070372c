#include "tools/brenvoltctl_format.h"

#include <algorithm>
#include <cstdio>

#include "journal/journal_store.h"
#include "protocol/register_map.h"
#include "platform/local_time.h"

namespace tools {

namespace {

using namespace modbus;

// Window captions of the state page, in the window's order after the
// sensors and valves.
struct ValueCaption {
    const char* caption;
    std::string monitor::StateView::*member;
};
constexpr ValueCaption kStateCaptions[] = {
    {"Длительность аварии:", &monitor::StateView::alarmSec},
    {"Режим \"Уборка\":", &monitor::StateView::cleaning},
    {"версия ПО:", &monitor::StateView::ver},
    {"CS ПО:", &monitor::StateView::cs},
    {"Открывание клапан 1:", &monitor::StateView::openSec1},
    {"Закрывание клапан 1:", &monitor::StateView::closeSec1},
    {"Перегрузка клапан 1:", &monitor::StateView::over1},
    {"Открывание клапан 2:", &monitor::StateView::openSec2},
    {"Закрывание клапан 2:", &monitor::StateView::closeSec2},
    {"Перегрузка клапан 2:", &monitor::StateView::over2},
};

// "Датчик 1: В норме" as the caption "Датчик 1:" and the value "В норме".
Row SplitLine(const std::string& prefix, const std::string& line) {
    std::string caption = prefix;
    while (!caption.empty() && caption.back() == ' ') caption.pop_back();
    return {caption, line.substr(std::min(prefix.size(), line.size()))};
}

JsonObject Coded(std::uint16_t code, const std::string& text) {
    return JsonObject().Number("code", code).Text("text", text);
}

std::string TwoDigits(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", v);
    return text;
}

}  // namespace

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
    const std::size_t width = std::max(captionWidth, CaptionWidth(rows));
    std::string text;
    for (const Row& r : rows) {
        text += indent;
        text += r.caption;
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

std::vector<Row> StateRows(const monitor::StateView& view) {
    std::vector<Row> rows;
    for (int n = 1; n <= 4; ++n) rows.push_back(SplitLine(monitor::SensorPrefix(n), view.sens[n - 1]));
    for (int n = 1; n <= 2; ++n) rows.push_back(SplitLine(monitor::ValvePrefix(n), view.valves[n - 1]));
    for (const ValueCaption& c : kStateCaptions) rows.push_back({c.caption, view.*c.member});
    for (std::size_t i = 0; i < monitor::kIndicators.size(); ++i)
        rows.push_back({std::string(monitor::kIndicators[i].caption) + ":",
                        view.indicators[i] == monitor::kIndicators[i].lit ? "on" : "off"});
    return rows;
}

JsonObject StateJson(monitor::StateBlock regs, const monitor::StateView& view) {
    JsonArray sensors;
    for (int n = 0; n < 4; ++n) {
        const std::uint16_t code = regs[Sensor1State + n];
        sensors.Push(Coded(code, monitor::SensorText(code)));
    }
    JsonArray valves;
    for (int n = 0; n < 2; ++n) {
        const std::uint16_t code = regs[Valve1State + n];
        valves.Push(Coded(code, monitor::ValveText(code)));
    }
    const auto valve = [&](std::uint16_t open, std::uint16_t close, std::uint16_t over) {
        return JsonObject().Number("open_ms", regs[open]).Number("close_ms", regs[close]).Number("overload_ms",
                                                                                               regs[over]);
    };
    const std::uint16_t inputs = regs[Inputs];
    const auto bit = [&](std::uint16_t mask) { return (inputs & mask) != 0; };
    return JsonObject()
        .Array("sensors", sensors)
        .Array("valves", valves)
        .Number("alarm_s", regs[AlarmSec])
        .Text("alarm", view.alarmSec)
        .Number("cleaning_s", regs[CleanSec])
        .Text("cleaning", view.cleaning)
        .Text("version", view.ver)
        .Number("version_raw", regs[SoftVersion])
        .Text("checksum", view.cs)
        .Object("valve1", valve(Open1Ms, Close1Ms, Over1Ms))
        .Object("valve2", valve(Open2Ms, Close2Ms, Over2Ms))
        .Object("inputs", JsonObject()
                              .Number("raw", inputs)
                              .Flag("valve1_open", bit(kValve1OpenEnd))
                              .Flag("valve1_closed", bit(kValve1ClosedEnd))
                              .Flag("valve2_open", bit(kValve2OpenEnd))
                              .Flag("valve2_closed", bit(kValve2ClosedEnd))
                              .Flag("button", bit(kButton))
                              .Flag("relay", bit(kAlarmRelay)));
}

std::vector<Row> SetupRows(const monitor::SetupView& view) {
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

JsonObject SetupJson(monitor::SetupBlock regs) {
    const std::uint32_t serial = std::uint32_t{regs[SerNumHi]} << 16 | regs[SerNumLo];
    return JsonObject()
        .Number("serial", serial)
        .Number("address", regs[ModbusAdr])
        .Number("motor_time_ms", regs[MotorTime])
        .Number("alarm_time_min", regs[AlarmTime])
        .Number("sensor_time_ms", regs[SensorTime])
        .Number("clean_time_s", regs[CleanTime])
        .Text("valves", (regs[Config0] & kConfigValvesInTurn) ? "in-turn" : "together")
        .Number("config0", regs[Config0]);
}

std::vector<Row> DeviceInfoRows(const updater::DeviceRecord& info) {
    return {
        {"Устройство:", TerminalSafe(updater::DeviceText(info))},
        {"Версия ПО:", updater::VersionText(info.Ver)},
        {"CPU:", TerminalSafe(updater::CpuText(info))},
        {"Плата:", std::to_string(info.HwId)},
        {"Размер:", std::to_string(info.Size)},
        {"Код:", updater::Hex8Text(info.CorrCode)},
    };
}

JsonObject DeviceInfoJson(const updater::DeviceRecord& info) {
    return JsonObject()
        .Text("device", updater::DeviceText(info))
        .Text("version", updater::VersionText(info.Ver))
        .Number("version_raw", info.Ver)
        .Text("cpu", updater::CpuText(info))
        .Number("hw_id", info.HwId)
        .Number("size", info.Size)
        .Text("corr_code", updater::Hex8Text(info.CorrCode));
}

std::string ProgressBar(int position, int maximum, int width) {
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

std::string ClockText() {
    const platform::LocalTime t = platform::LocalTimeNow();
    return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

std::string TimestampText() {
    const platform::LocalTime t = platform::LocalTimeNow();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

std::string JournalLine(const journal::JournalEvent& e, std::int64_t now) {
    std::string line = e.time.local +
                       (journal::StampedInFuture(e, now) ? std::string(" (") + kJournalFutureMark + ")" : "") +
                       "  S/N " + (e.serial ? std::to_string(e.serial) : std::string("-")) + "  адрес " +
                       (e.address ? std::to_string(e.address) : std::string("-")) + "  " + e.kind + "  " + e.text;
    if (!e.detail.empty()) line += " — " + e.detail;
    return TerminalSafe(line) + "\n";
}

}  // namespace tools
