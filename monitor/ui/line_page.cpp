// The line page: the table of the line's controllers and the scan's controls.
#include "monitor/ui/line_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "device/state_model.h"
#include "monitor/ui/indicator_lamp.h"
#include "monitor/ui/page_widgets.h"

namespace monitor {

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// The items can be selected but not edited, in addition to the table's NoEditTriggers.
QTableWidgetItem* Item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

// kFault and kOffline share amber. kUnknown, and any value the switch does not return for, falls
// through to the inactive grey.
QColor LinePage::LookColour(monitor::RowLook look) {
    switch (look) {
        case monitor::RowLook::kFlood: return QColor(0xC6, 0x28, 0x28);   // the banner's red
        case monitor::RowLook::kFault:
        case monitor::RowLook::kOffline: return QColor(0xFF, 0xB3, 0x00);  // the banner's amber
        case monitor::RowLook::kNormal: return QColor::fromRgb(device::kColourActive);
        case monitor::RowLook::kUnknown: break;
    }
    return QColor::fromRgb(device::kColourInactive);
}

LinePage::LinePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetLine"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    // The table starts with no rows; SetLine creates them.
    table_ = new QTableWidget(0, kColumnCount, this);
    table_->setObjectName(QStringLiteral("TableLine"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Адрес"), QStringLiteral("Серийный номер"),
                                       QStringLiteral("Версия ПО"), QStringLiteral(""), QStringLiteral("Состояние"),
                                       QStringLiteral("Последний ответ")});
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The alarm text column takes the spare width; the other columns fit their contents.
    header->setSectionResizeMode(kAlarm, QHeaderView::Stretch);
    table_->setToolTip(QStringLiteral("Двойной щелчок: показать устройство на других страницах"));
    // Rows are in line_'s order, as SetLine builds them, so the row index selects the address; a
    // row outside line_ emits nothing.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < static_cast<int>(line_.size())) emit UnitActivated(line_[static_cast<std::size_t>(row)]);
    });
    layout->addWidget(table_, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    scan_ = new QPushButton(QStringLiteral("Найти устройства"), this);
    scan_->setObjectName(QStringLiteral("ButtonScanLine"));
    scan_->setAutoDefault(false);
    scan_->setMinimumHeight(30);
    // The page only passes the click on; the progress bar and Cancel appear when ShowScanProgress
    // is called.
    connect(scan_, &QPushButton::clicked, this, &LinePage::ScanRequested);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ProgressScan"));
    progress_->setTextVisible(true);
    // The progress bar and Cancel stay hidden until a scan reports progress; ScanShown reads the
    // bar's hidden state.
    progress_->hide();
    cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    cancel_->setObjectName(QStringLiteral("ButtonScanCancel"));
    cancel_->setAutoDefault(false);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &LinePage::ScanCancelled);
    scanText_ = page_widgets::NamedLabel(QStringLiteral("LabelScan"), QString(), this);
    bar->addWidget(scan_);
    bar->addWidget(progress_, 1);
    bar->addWidget(cancel_);
    bar->addWidget(scanText_, 1);
    layout->addLayout(bar);
}

void LinePage::SetLine(const std::vector<std::uint8_t>& line, std::uint8_t shown) {
    // Rows of the addresses that stay are moved, not read again.
    std::vector<QList<QTableWidgetItem*>> kept;
    std::vector<QColor> balls;
    for (const std::uint8_t a : line) {
        QList<QTableWidgetItem*> items;
        QColor ball = LookColour(monitor::RowLook::kUnknown);
        // RowOf still searches the old line_ here, because line_ is replaced only after this loop.
        // takeItem detaches the items, so the setRowCount(0) below does not delete them.
        if (const int row = RowOf(a); row >= 0) {
            for (int c = 0; c < kColumnCount; ++c) items.push_back(table_->takeItem(row, c));
            if (auto* lamp = qobject_cast<IndicatorLamp*>(table_->cellWidget(row, kBall))) ball = lamp->BrushColor();
        }
        // kept and balls are indexed like the new line; an empty item list marks an address that
        // had no row.
        kept.push_back(items);
        balls.push_back(ball);
    }
    line_ = line;
    // Dropping to 0 rows removes the old cell widgets and any items not taken, before the rows are
    // built again.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(line_.size()));
    for (int row = 0; row < static_cast<int>(line_.size()); ++row) {
        const auto i = static_cast<std::size_t>(row);
        for (int c = 0; c < kColumnCount; ++c) {
            QTableWidgetItem* item = kept[i].isEmpty() ? nullptr : kept[i][c];
            // A new address gets fresh items: its number in the address column (address 5 shows
            // "5") and empty cells until ShowUnit fills them.
            table_->setItem(row, c, item ? item : Item(c == kAddress ? QString::number(line_[i]) : QString()));
        }
        auto* lamp = new IndicatorLamp;
        lamp->setObjectName(QStringLiteral("LampLine%1").arg(line_[i]));
        lamp->SetBrushColor(balls[i]);
        // The lamp sits centred in a wrapper widget with side margins; ShowUnit and BallColour
        // reach it through findChild.
        auto* cell = new QWidget;
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(6, 0, 6, 0);
        cellLayout->addWidget(lamp, 0, Qt::AlignCenter);
        table_->setCellWidget(row, kBall, cell);
    }
    // SetShown also redoes the bold marking over the rebuilt rows.
    SetShown(shown);
}

void LinePage::SetShown(std::uint8_t shown) {
    shown_ = shown;
    MarkShown();
}

void LinePage::MarkShown() {
    for (int row = 0; row < table_->rowCount(); ++row) {
        // The row whose address equals shown_ is made bold and every other row not bold, so moving
        // the mark takes one pass. When shown_ is not on the line, no row is bold.
        const bool shown = line_[static_cast<std::size_t>(row)] == shown_;
        for (int c = 0; c < kColumnCount; ++c) {
            if (QTableWidgetItem* item = table_->item(row, c)) {
                QFont font = item->font();
                font.setBold(shown);
                item->setFont(font);
            }
        }
    }
}

// -1 for an address not on the line; with a repeated address, the first row.
int LinePage::RowOf(std::uint8_t address) const {
    const auto it = std::find(line_.begin(), line_.end(), address);
    return it == line_.end() ? -1 : static_cast<int>(it - line_.begin());
}

void LinePage::ShowUnit(const monitor::LineUnitReport& unit, const QString& at) {
    const int row = RowOf(unit.address);
    // Reports for addresses not on the line are dropped.
    if (row < 0) return;
    const monitor::LineRow r = monitor::MakeLineRow(unit);
    table_->item(row, kSerial)->setText(Text(r.serial));
    table_->item(row, kVersion)->setText(Text(r.version));
    table_->item(row, kAlarm)->setText(Text(r.text));
    // The time is updated only when the unit answered, so an offline report keeps the time of its
    // last answer.
    if (unit.online) table_->item(row, kLastReply)->setText(at);
    const QColor colour = LookColour(r.look);
    // Only the flood look colours the alarm text, in red. Other looks use the palette's text
    // colour, while the ball still takes the look's colour.
    table_->item(row, kAlarm)->setForeground(r.look == monitor::RowLook::kFlood ? colour : palette().text().color());
    if (QWidget* cell = table_->cellWidget(row, kBall))
        if (auto* lamp = cell->findChild<IndicatorLamp*>()) lamp->SetBrushColor(colour);
}

// Each row gets a report carrying only its address and an empty time, passed through ShowUnit like
// a poll's report.
void LinePage::ClearUnits() {
    for (const std::uint8_t a : line_) {
        monitor::LineUnitReport unit;
        unit.address = a;
        ShowUnit(unit, QString());
    }
}

void LinePage::ShowScanProgress(int address, int first, int last) {
    // The scan button stays disabled until ShowScanEnd, so no second scan can be requested during
    // one.
    scan_->setEnabled(false);
    progress_->setRange(first, last);
    progress_->setValue(address);
    // With first 1 and last 32, address 17 reads "Адрес 17 из 32", and the bar is about half full.
    progress_->setFormat(QStringLiteral("Адрес %1 из %2").arg(address).arg(last));
    progress_->show();
    cancel_->show();
    // Clears the previous scan's end text while the bar is shown.
    scanText_->clear();
}

void LinePage::ShowScanEnd(const QString& text) {
    scan_->setEnabled(true);
    progress_->hide();
    cancel_->hide();
    scanText_->setText(text);
}

// isHidden reflects the explicit show/hide calls, so this holds even while the page itself is not
// on screen.
bool LinePage::ScanShown() const { return !progress_->isHidden(); }

QColor LinePage::BallColour(std::uint8_t address) const {
    const int row = RowOf(address);
    // An invalid QColor for an address not on the line, or for a cell without a lamp.
    if (row < 0) return {};
    QWidget* cell = table_->cellWidget(row, kBall);
    auto* lamp = cell ? cell->findChild<IndicatorLamp*>() : nullptr;
    return lamp ? lamp->BrushColor() : QColor();
}

QString LinePage::CellText(std::uint8_t address, Column column) const {
    const int row = RowOf(address);
    // Empty text for an address not on the line.
    return row < 0 ? QString() : table_->item(row, column)->text();
}

}  // namespace monitor
