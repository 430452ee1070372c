// The journal as a CSV file for spreadsheets: UTF-8 with a byte-order mark
// (so a spreadsheet reads the Russian texts right), ";" between fields, CR LF
// line ends, a field quoted when it holds ";", a quote or a line break.
#pragma once
#include <string>
#include <vector>

#include "journal/journal_event.h"

namespace journal {

// The header line and one line per event, in the order given.
std::string JournalCsv(const std::vector<JournalEvent>& events);
// One field as CSV: quoted, with its quotes doubled, when it must be.
std::string CsvField(const std::string& text);

}  // namespace journal
