// The journal page: its list, filter and CSV export.
#include "monitor/ui/journal_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

#include "journal/journal_csv.h"
#include "journal/journal_store.h"
#include "platform/error_text.h"
#include "platform/file_system.h"
#include "shell/file_dialog_look.h"
#include "shell/skinned_window.h"
#include "shell/message_dialog.h"

namespace monitor {

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// "YYYY-MM-DD" for the journal's filter; empty for an open end.
std::string DayText(const QDate& day) { return day.isValid() ? day.toString(Qt::ISODate).toStdString() : std::string(); }

// The events that call for a look stand out in the list.
QColor KindColour(const std::string& kind) {
    // Leak start and relay on are red, and fault, overload, lost and gap are amber. Any other kind
    // gets an invalid QColor, which Refresh takes to mean the default text colour.
    if (kind == journal::kind::kLeakBegin || kind == journal::kind::kRelayOn) return QColor(0xC6, 0x28, 0x28);
    if (kind == journal::kind::kFaultBegin || kind == journal::kind::kOverload || kind == journal::kind::kLost ||
        kind == journal::kind::kGap)
        return QColor(0x9A, 0x5B, 0x00);
    return {};
}

}  // namespace

EventJournalPage::EventJournalPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetJournal"));

    auto* filterLabel = new QLabel(QStringLiteral("События:"), this);
    kinds_ = new QComboBox(this);
    kinds_->setObjectName(QStringLiteral("ComboBoxJournalKind"));
    // The "Все" item carries an empty string. Kind returns it and ReadEvents passes it as the
    // filter's kind for every event; KindsOffered skips it by starting at index 1.
    kinds_->addItem(QStringLiteral("Все"), QString());
    // The monitor's own kinds only: the updater keeps its events in a
    // journal of its own.
    for (const std::string_view kind : journal::kMonitorKinds)
        kinds_->addItem(Text(journal::KindName(kind)), Text(std::string(kind)));
    // Allowing as many visible items as there are entries lets the whole list open without a
    // scroll bar.
    kinds_->setMaxVisibleItems(kinds_->count());
    filterLabel->setBuddy(kinds_);
    connect(kinds_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });

    // A range of days, each end open until its box is ticked; the calendar
    // opens on today.
    const auto dayEdit = [this](QCheckBox*& check, const QString& caption, const char* checkName,
                                QDateEdit*& edit, const char* name) {
        // check and edit are references to the page's pointer members, so each call fills in
        // fromCheck_/from_ or toCheck_/to_.
        check = new QCheckBox(caption, this);
        check->setObjectName(QString::fromLatin1(checkName));
        edit = new QDateEdit(QDate::currentDate(), this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        // The edit starts disabled to match its unticked box; the first connection below enables
        // it whenever the box is ticked.
        edit->setEnabled(false);
        connect(check, &QCheckBox::toggled, edit, &QWidget::setEnabled);
        connect(check, &QCheckBox::toggled, this, [this] { Refresh(); });
        // A date change rereads the list only while its box is ticked, because an unticked end is
        // open and FromDay/ToDay ignore its date.
        connect(edit, &QDateEdit::dateChanged, this, [this, check] {
            if (check->isChecked()) Refresh();
        });
    };
    dayEdit(fromCheck_, QStringLiteral("с"), "CheckJournalFrom", from_, "DateJournalFrom");
    dayEdit(toCheck_, QStringLiteral("по"), "CheckJournalTo", to_, "DateJournalTo");

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("LabelJournalCount"));

    export_ = new QPushButton(QStringLiteral("Экспорт в CSV ..."), this);
    export_->setObjectName(QStringLiteral("ButtonJournalExport"));
    export_->setAutoDefault(false);
    export_->setMinimumSize(140, 30);
    connect(export_, &QPushButton::clicked, this, &EventJournalPage::ButtonExportClick);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("ListJournal"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("Время"), QStringLiteral("S/N"), QStringLiteral("Адрес"),
                            QStringLiteral("Событие")});
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, 150);
    list_->setColumnWidth(1, 90);
    list_->setColumnWidth(2, 50);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(filterLabel);
    top->addWidget(kinds_);
    top->addWidget(fromCheck_);
    top->addWidget(from_);
    top->addWidget(toCheck_);
    top->addWidget(to_);
    top->addWidget(count_, 1);
    top->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addLayout(top);
    layout->addWidget(list_, 1);
}

EventJournalPage::~EventJournalPage() = default;

void EventJournalPage::SetJournalPath(const std::string& path) {
    // Each call replaces the store and rereads. The store is not opened here; Reader opens it on
    // first use.
    store_ = std::make_unique<journal::JournalStore>(path);
    store_->SetBusyWaitMs(0);
    Refresh();
}

// Null before SetJournalPath, or while the journal cannot be opened. The open is tried again on
// every call until it works, so a journal that appears later is read by the next poll.
journal::JournalStore* EventJournalPage::Reader() {
    if (!store_) return nullptr;
    if (!store_->IsOpen() && !store_->OpenExisting()) return nullptr;
    return store_.get();
}

QString EventJournalPage::Kind() const { return kinds_->currentData().toString(); }

void EventJournalPage::SelectKind(const QString& kind) {
    const int index = kinds_->findData(kind);
    // A kind that is not offered leaves the selection as it is.
    if (index >= 0) kinds_->setCurrentIndex(index);
}

QStringList EventJournalPage::KindsOffered() const {
    QStringList kinds;
    for (int i = 1; i < kinds_->count(); ++i) kinds << kinds_->itemData(i).toString();
    return kinds;
}

// The four widgets' signals are blocked, so setting them triggers none of the Refresh connections;
// the single Refresh runs once the blockers go out of scope.
void EventJournalPage::SetDays(const QDate& from, const QDate& to) {
    {
        // One read for both ends.
        const QSignalBlocker a(from_), b(to_), c(fromCheck_), d(toCheck_);
        // An invalid date leaves the edit's date alone and only unticks its box, which opens that
        // end.
        if (from.isValid()) from_->setDate(from);
        if (to.isValid()) to_->setDate(to);
        fromCheck_->setChecked(from.isValid());
        toCheck_->setChecked(to.isValid());
        from_->setEnabled(from.isValid());
        to_->setEnabled(to.isValid());
    }
    Refresh();
}

// An unticked box gives a null date, which DayText turns into an empty string for the filter.
QDate EventJournalPage::FromDay() const { return fromCheck_->isChecked() ? from_->date() : QDate(); }
QDate EventJournalPage::ToDay() const { return toCheck_->isChecked() ? to_->date() : QDate(); }

bool EventJournalPage::ReadEvents(std::size_t limit, std::vector<journal::JournalEvent>& events) {
    // The vector is cleared first, so a missing reader or a failed read leaves the caller an empty
    // list.
    events.clear();
    journal::JournalStore* reader = Reader();
    if (!reader) return false;
    journal::JournalFilter filter;
    filter.kind = Kind().toStdString();
    filter.since = DayText(FromDay());
    filter.until = DayText(ToDay());
    filter.limit = limit;
    return reader->Read(filter, events);
}

void EventJournalPage::Refresh() {
    std::vector<journal::JournalEvent> events;
    // The result is ignored: on failure events is empty and the list is cleared, so no rows from
    // an earlier read stay on screen.
    ReadEvents(kShownEvents, events);
    // Repaints are off while the list is cleared and refilled, and the items go in with one
    // addTopLevelItems call, so up to kShownEvents rows are added in one batch.
    list_->setUpdatesEnabled(false);
    list_->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(events.size()));
    // now is read once, so every row is checked against the same instant.
    const std::int64_t now = journal::UnixNow();
    for (const journal::JournalEvent& e : events) {
        // A clock that ran ahead stamped it: kept, and marked.
        const bool future = journal::StampedInFuture(e, now);
        // A serial number or address of 0 is shown as an empty cell.
        auto* item = new QTreeWidgetItem({Text(e.time.local) + (future ? QStringLiteral(" (в будущем)") : QString()), e.serial ? QString::number(e.serial) : QString(),
                                          e.address ? QString::number(e.address) : QString(), Text(e.text)});
        // The event column's tool tip is the kind's name, with the detail on a second line when
        // there is one.
        item->setToolTip(3, Text(journal::KindName(e.kind)) + (e.detail.empty() ? QString() : QStringLiteral("\n") + Text(e.detail)));
        if (future) item->setToolTip(0, QStringLiteral("Время события позже текущего: часы, поставившие его, спешили"));
        if (const QColor colour = KindColour(e.kind); colour.isValid())
            for (int c = 0; c < 4; ++c) item->setForeground(c, colour);
        items.push_back(item);
    }
    list_->addTopLevelItems(items);
    list_->setUpdatesEnabled(true);
    // The label shows only when the read reached the cap: 2000 events give "последние 2000", fewer
    // leave it empty.
    count_->setText(events.size() >= kShownEvents ? QStringLiteral("последние %1").arg(events.size())
                                                   : QString());
    // Read without the filter: any new event at all is a change.
    newestId_ = -1;
    // newestId_ stays -1 when there is no reader, the read fails or the journal is empty. The list
    // is newest first, so the single event read is the newest.
    if (journal::JournalStore* reader = Reader()) {
        std::vector<journal::JournalEvent> newest;
        journal::JournalFilter one;
        one.limit = 1;
        if (reader->Read(one, newest) && !newest.empty()) newestId_ = newest.front().id;
    }
}

void EventJournalPage::RefreshIfChanged() {
    journal::JournalStore* reader = Reader();
    if (!reader) return;
    std::vector<journal::JournalEvent> newest;
    journal::JournalFilter one;
    one.limit = 1;
    if (!reader->Read(one, newest)) return;
    // An empty journal maps to -1, the same as in Refresh, so an empty journal is not reread on
    // every poll. A failed read returns before this and the next poll tries again.
    const std::int64_t id = newest.empty() ? -1 : newest.front().id;
    // Only the newest id is compared: an added event changes it. Filter changes do not come
    // through here; they call Refresh directly.
    if (id != newestId_) Refresh();
}

int EventJournalPage::RowCount() const { return list_->topLevelItemCount(); }

QStringList EventJournalPage::Row(int index) const {
    QStringList row;
    // An index outside the list gives an empty list.
    if (const QTreeWidgetItem* item = list_->topLevelItem(index))
        for (int c = 0; c < list_->columnCount(); ++c) row << item->text(c);
    return row;
}

QString EventJournalPage::ExportFolder() const {
    // The last export's folder is used only while it still exists.
    if (!lastFolder_.isEmpty() && QDir(lastFolder_).exists()) return lastFolder_;
    // The user's documents folder as the desktop names it (XDG_DOCUMENTS_DIR,
    // "~/Документы" on a Russian desktop); home while it does not exist.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

void EventJournalPage::ButtonExportClick() {
    const QString folder = ExportFolder();
    // The suggested name carries the current day as yyyyMMdd.
    const QString name = QStringLiteral("journal-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    QFileDialog dialog(this, QStringLiteral("Экспорт журнала"));
    dialog.setObjectName(QStringLiteral("SaveDialogJournal"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    shell::PrepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Файлы CSV (*.csv)"), QStringLiteral("Все файлы (*)")});
    dialog.setDirectory(folder);
    dialog.selectFile(name);
    // Cancelling, or accepting with no file chosen, writes nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ExportTo(dialog.selectedFiles().first());
}

bool EventJournalPage::ExportTo(const QString& path) {
    std::vector<journal::JournalEvent> events;
    // Without a reader the events stay empty and the export goes on; only a failed read on an open
    // journal stops it, with the store's lastError in the box.
    if (Reader() && !ReadEvents(0, events)) {
        shell::ShowErrorBox(this, QStringLiteral("Журнал не прочитан: ") + Text(store_->lastError), QStringLiteral("Ошибка"));
        return false;
    }
    // Oldest first, as brenvoltctl journal --csv writes it.
    std::reverse(events.begin(), events.end());
    const std::string csv = journal::JournalCsv(events);
    // The save every other file takes: whole or not at all, and never into
    // a FIFO or a device put at the name.
    int error = 0;
    // EINVAL and EISDIR get their own texts; any other error number is shown as the system's text
    // for it.
    if (!platform::SaveFileAtomically(path.toStdString(), csv, 0, error)) {
        const QString reason = error == EINVAL   ? QStringLiteral("Это не обычный файл (канал или устройство)")
                               : error == EISDIR ? QStringLiteral("Это папка")
                                                 : QString::fromStdString(platform::SystemErrorText(error));
        shell::ShowErrorBox(this, QStringLiteral("Файл не записан: ") + QDir::toNativeSeparators(path) + QStringLiteral("\n") + reason,
                     QStringLiteral("Ошибка"));
        return false;
    }
    const QFileInfo file(path);
    // The file's absolute folder is kept, and ExportFolder offers it for the next export.
    lastFolder_ = file.absolutePath();
    emit Exported(QStringLiteral("Журнал сохранён: %1, событий: %2")
                      .arg(QDir::toNativeSeparators(file.absoluteFilePath()))
                      .arg(events.size()));
    return true;
}

void EventJournalPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Showing the page rereads only when an event was added while it was hidden, so switching to
    // it does not repeat the whole read.
    RefreshIfChanged();
}

}  // namespace monitor
