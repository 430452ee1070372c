// What brenvoltctl prints for people: the monitor's and the updater's decoded
// values as aligned caption/value rows, journal lines and the flash progress
// bar (the JSON of the same values is device/state_json.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_event.h"
#include "device/state_model.h"
#include "device/state_json.h"
#include "protocol/device_record.h"

namespace tools {

struct Row {
    std::string caption;  // with its colon, as the window labels it
    std::string value;
    bool operator==(const Row&) const = default;
};

// Characters (UTF-8 code points) in `text`, which is what lines up on a
// terminal for the Cyrillic and Latin texts printed here.
std::size_t DisplayWidth(std::string_view text);

// One line per row, `indent` first, the values starting in one column: after
// the widest caption, or after `captionWidth` characters when that is wider
// (so that a few rows line up with a whole block printed before).
std::string AlignedRows(const std::vector<Row>& rows, std::string_view indent = "", std::size_t captionWidth = 0);
std::size_t CaptionWidth(const std::vector<Row>& rows);

// Text from the controller made harmless for a terminal: control characters
// become \xNN, so a device name cannot move the cursor or change colours.
std::string TerminalSafe(std::string_view text);

// The state page: sensors, valves, durations, version, CS, valve times and
// the six indicators ("on" when the bit is set).
std::vector<Row> StateRows(const device::StateView& view);

// The settings page with the serial number.
std::vector<Row> SetupRows(const device::SetupView& view);

// The updater's device information ("Устройство:" ... "Код:").
std::vector<Row> DeviceInfoRows(const protocol::DeviceRecord& info);

// An event stamped by a clock that ran ahead is kept, and marked so.
inline constexpr char kJournalFutureMark[] = "время в будущем";
// One journal event as a line for people, control characters escaped:
// "<time>  S/N <serial>  адрес <address>  <kind>  <text> — <detail>". The
// detail follows a dash, not brackets: it often has brackets of its own.
std::string JournalLine(const journal::JournalEvent& event, std::int64_t now);

// "[########............]  40%  1664/4096"; an empty bar for a maximum of 0.
std::string ProgressBar(int position, int maximum, int width = 30);

}  // namespace tools
