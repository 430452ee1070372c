// Kinds of journal entries and their time stamps.
#include "journal/journal_event.h"

#include <algorithm>
#include <cstdio>

#include "platform/local_time.h"

namespace journal {

// Exact comparison against the kinds in kKinds, so a kind differing only in case or spacing counts
// as unknown.
bool IsKnownKind(std::string_view k) { return std::find(kKinds.begin(), kKinds.end(), k) != kKinds.end(); }

std::string KindName(std::string_view k) {
    struct Name {
        std::string_view kind;
        const char* name;
    };
    // Each entry of kKinds has one Russian name here; KindName matches by the kind's text.
    static constexpr Name kNames[] = {
        {kind::kLeakBegin, "Протечка"},
        {kind::kLeakEnd, "Протечка устранена"},
        {kind::kFaultBegin, "Неисправность датчика"},
        {kind::kFaultEnd, "Неисправность устранена"},
        {kind::kRelayOn, "Реле \"Авария\" включено"},
        {kind::kRelayOff, "Реле \"Авария\" выключено"},
        {kind::kValve, "Клапаны"},
        {kind::kOverload, "Перегрузка клапана"},
        {kind::kConnected, "Связь установлена"},
        {kind::kLost, "Связь потеряна"},
        {kind::kCommand, "Команды"},
        {kind::kSettings, "Настройки"},
        {kind::kUpdate, "Обновление ПО"},
        {kind::kAppStart, "Запуск приложения"},
        {kind::kChecksum, "Контрольная сумма"},
        {kind::kProgramStart, "Программа запущена"},
        {kind::kProgramEnd, "Программа закрыта"},
        {kind::kGap, "Нет данных"},
    };
    for (const Name& n : kNames)
        if (n.kind == k) return n.name;
    // A kind missing from the table comes back unchanged, so "foo" yields "foo".
    return std::string(k);
}

EventTime TimeAt(std::int64_t unixSeconds) {
    const platform::LocalTime t = platform::LocalTimeAt(unixSeconds);
    char text[32];
    // Fields are zero-padded to fixed widths (month 3 becomes "03"), giving 19 characters, which
    // fit the 32-byte buffer.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return {unixSeconds, text};
}

// Both fields of the result come from one clock reading, so they name the same second.
EventTime TimeNow() { return TimeAt(platform::UnixTimeNow()); }

std::string IsoLocalTime(std::string_view local) {
    std::string iso(local);
    // Only a space at index 10 is replaced; a shorter string or one already holding 'T' is
    // returned as it came.
    if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
    return iso;
}

}  // namespace journal
