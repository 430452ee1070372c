// The monitor's main window and its event journal: opening it in the data
// folder, and its notices (a journal set aside, an event not stored) for the
// debug window.
#include "journal/journal_recorder.h"
#include "monitor/journal_page_form.h"
#include "monitor/main_brenvolt_form.h"
#include "settings/data_dir.h"
#include "shell/form_debug.h"

void TFormMainBrenvolt::OpenJournal() {
    journal_ = std::make_unique<journal::JournalRecorder>(
        DataDir, [this](const std::string& text) { JournalNotice(text); });
    // A journal that cannot be had at all drops its events, with one notice.
    if (!journal_->Open()) JournalNotice("Журнал событий не открыт: " + journal_->Store().LastError);
    journalPage_->SetStore(&journal_->Store());
}

void TFormMainBrenvolt::JournalNotice(const std::string& text) {
    const QString line = QString::fromStdString(text);
    if (DebugWindow)
        AddDebugLine(line);
    else
        journalNotices_.push_back(line);
}
