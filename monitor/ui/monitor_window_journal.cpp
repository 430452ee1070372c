// The monitor's main window and its event journal: starting its writer in the
// data folder, and its notices (a journal set aside, an event not stored, a
// journal held by another program, an export saved) for the debug window and
// the status bar.
#include "journal/journal_recorder.h"
#include "monitor/ui/journal_page.h"
#include "monitor/ui/monitor_window.h"
#include "settings/data_dir.h"
#include "shell/debug_log_window.h"
#include "shell/status_panel.h"

namespace monitor {

void MonitorWindow::OpenJournal() {
    journal_ = std::make_unique<journal::JournalRecorder>(
        settings::DataDir, [this](const std::string& text) { JournalNotice(text); });
    // The writer's notices come on its own thread: they are shown on this one.
    journal_->SetNoticeWake([this] {
        QMetaObject::invokeMethod(
            this, [this] { if (journal_) journal_->DeliverNotices(); }, Qt::QueuedConnection);
    });
    journal_->Start();
    journal_->ProgramStarted();
    journalPage_->SetJournalPath(journal_->Path());
    // An export's confirmation where the journal's notices go.
    connect(journalPage_, &EventJournalPage::Exported, this, [this](const QString& message) {
        statusPanels_[2]->setText(message);
    });
}

void MonitorWindow::JournalNotice(const std::string& text) {
    const QString noticeText = QString::fromStdString(text);
    if (text == journal::kJournalHeldText || text == journal::kJournalFreedText) statusPanels_[2]->setText(noticeText);
    if (shell::DebugWindow)
        shell::AddDebugLine(noticeText);
    else
        journalNotices_.push_back(noticeText);
}

}  // namespace monitor
