// The journal as CSV for spreadsheets.
#include "journal/journal_csv.h"

namespace journal {

namespace {

// What a spreadsheet starts a formula with (a tab or CR before one as well).
bool LooksLikeFormula(const std::string& text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace

std::string CsvField(const std::string& raw) {
    const std::string text = LooksLikeFormula(raw) ? "'" + raw : raw;
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string JournalCsv(const std::vector<JournalEvent>& events, const CsvTextFilter& filter) {
    const auto field = [&](const std::string& text) { return CsvField(filter ? filter(text) : text); };
    // The byte-order mark tells a spreadsheet the file is UTF-8.
    std::string csv = "\xEF\xBB\xBF";
    csv += "Время;Серийный номер;Адрес;Событие;Описание;Подробности;Код события\r\n";
    for (const JournalEvent& e : events) {
        csv += field(e.time.local) + ';' + (e.serial ? std::to_string(e.serial) : std::string()) + ';' +
               (e.address ? std::to_string(e.address) : std::string()) + ';' + field(KindName(e.kind)) + ';' +
               field(e.text) + ';' + field(e.detail) + ';' + field(e.kind) + "\r\n";
    }
    return csv;
}

}  // namespace journal
