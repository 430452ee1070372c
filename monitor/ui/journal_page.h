// The monitor's "Журнал" page: the events of the journal newest first, a
// filter by kind and by a range of days ("с", "по"), and the export of what
// the filter shows to a CSV file for spreadsheets.
#pragma once
#include <QDate>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_event.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace journal {
class JournalStore;
}

namespace monitor {

class EventJournalPage final : public QWidget {
    Q_OBJECT
public:
    // How many events the page lists at most; the export takes all.
    static constexpr std::size_t kShownEvents = 2000;

    explicit EventJournalPage(QWidget* parent = nullptr);
    ~EventJournalPage() override;

    // The journal to show, read through a connection of the page's own that
    // only reads and never waits for a lock (another program's, or the
    // writer's): a read that cannot be had now is tried with the next poll.
    void SetJournalPath(const std::string& path);
    // Reads the list again from the journal.
    void Refresh();
    // Reads it again only when an event has been added since the last read;
    // cheap enough for every poll cycle while the page is in front.
    void RefreshIfChanged();

    // The kind the filter selects; empty for all.
    QString Kind() const;
    void SelectKind(const QString& kind);
    // The kinds the filter offers, in its order (without "Все").
    QStringList KindsOffered() const;
    // The days the filter selects, both ends included; a null date leaves
    // that end open.
    void SetDays(const QDate& from, const QDate& to);
    QDate FromDay() const;
    QDate ToDay() const;
    int RowCount() const;
    // A listed row's columns: time, serial number, address, event.
    QStringList Row(int index) const;

    // "Экспорт в CSV ...": asks for the file (in the folder of the last
    // export, else the user's documents folder), then ExportTo.
    void ButtonExportClick();
    // Every event the filter selects, oldest first as brenvoltctl writes
    // them, as CSV to `path` (written whole or not at all). False with an
    // error box when it cannot be written; on success Exported says where.
    bool ExportTo(const QString& path);
    // The folder the next export's dialog opens in.
    QString ExportFolder() const;

signals:
    // For the status bar: "Журнал сохранён: <file>, событий: N".
    void Exported(const QString& message);

protected:
    void showEvent(QShowEvent* e) override;

private:
    bool ReadEvents(std::size_t limit, std::vector<journal::JournalEvent>& events);
    // The reader, opened when the journal is there.
    journal::JournalStore* Reader();

    std::unique_ptr<journal::JournalStore> store_;
    QComboBox* kinds_ = nullptr;
    QCheckBox* fromCheck_ = nullptr;
    QDateEdit* from_ = nullptr;
    QCheckBox* toCheck_ = nullptr;
    QDateEdit* to_ = nullptr;
    QString lastFolder_;
    QTreeWidget* list_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* count_ = nullptr;
    std::int64_t newestId_ = -1;
};

}  // namespace monitor
