// The journal as CSV for spreadsheets.
#include "journal/journal_csv.h"

namespace journal {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string JournalCsv(const std::vector<JournalEvent>& events) {
    // The byte-order mark tells a spreadsheet the file is UTF-8.
    std::string csv = "\xEF\xBB\xBF";
    csv += "Время;Серийный номер;Адрес;Событие;Описание;Подробности\r\n";
    for (const JournalEvent& e : events) {
        csv += CsvField(e.time.local) + ';' + (e.serial ? std::to_string(e.serial) : std::string()) + ';' +
               (e.address ? std::to_string(e.address) : std::string()) + ';' + CsvField(e.kind) + ';' +
               CsvField(e.text) + ';' + CsvField(e.detail) + "\r\n";
    }
    return csv;
}

}  // namespace journal
