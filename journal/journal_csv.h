// The journal as a CSV file for spreadsheets: UTF-8 with a byte-order mark
// (so a spreadsheet reads the Russian texts right), ";" between fields, CR LF
// line ends, a field quoted when it holds ";", a quote or a line break, and a
// field a spreadsheet would take for a formula (its first character "=", "+",
// "-", "@", a tab or CR) shown as text by a leading apostrophe.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "journal/journal_event.h"

namespace journal {

// Applied to every text before it is made a field (brenvoltctl escapes the
// control characters with it, as in its other output).
using CsvTextFilter = std::function<std::string(const std::string&)>;

// The header line and one line per event, in the order given: time, serial
// number, address, the kind in Russian ("Событие", as the journal page says
// it), text, detail, and last the kind's code for filters and scripts.
std::string JournalCsv(const std::vector<JournalEvent>& events, const CsvTextFilter& filter = {});
// One field as CSV: quoted, with its quotes doubled, when it must be, and
// never a formula.
std::string CsvField(const std::string& text);

}  // namespace journal
