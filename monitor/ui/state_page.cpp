// The monitor window's state page: its controls, the decoded state shown on
// them, and the look of a sensor line in alarm.
#include "monitor/ui/state_page.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "monitor/ui/balloon_hint.h"
#include "monitor/ui/indicator_lamp.h"
#include "monitor/ui/page_widgets.h"
#include "shell/skinned_window.h"

namespace monitor {

using page_widgets::Group;
using page_widgets::NamedLabel;
using page_widgets::ReserveWidth;

namespace {

// Labels get their text from std::string values of the view models; fromStdString reads those
// bytes as UTF-8, so the models' Cyrillic texts must be UTF-8 encoded.
QString Text(const std::string& s) { return QString::fromStdString(s); }

// Lamp colours arrive packed in a uint32. QColor::fromRgb(QRgb) ignores the alpha byte, so
// 0x00FF0000 still gives an opaque red.
QColor Colour(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// The reserved width comes from the widest sample value, so the value column keeps its width as
// times, counts and versions change length.
QLabel* ValueLabel(const QString& name, QWidget* parent) {
    QLabel* label = NamedLabel(name, QString(), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(shell::FormFont(13, true));
    ReserveWidth(label, {"00:00:00", "65,535 с", "65535 мс", "255.255"});
    return label;
}

// A sensor line's look by what the sensor reports.
const QString kFloodLine = QStringLiteral("QLabel { color: #d50000; font-weight: bold; }");
// The flooded look outranks the faulty one in ShowSensorLooks. An empty QString drops the style
// sheet and gives the label's default look back.
const QString kFaultLine = QStringLiteral("QLabel { color: #a85d00; font-weight: bold; }");

// The lists hold 1-based sensor numbers; a linear search is enough for four sensors.
bool Contains(const std::vector<int>& numbers, int n) {
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace

// Builds three columns of read-only controls left to right. Every label and lamp pointer is filled
// here, which ShowState, Clear, ShowSensorLooks and AttachHints rely on, as they dereference them
// without checks.
StatePage::StatePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetState"));

    // Left: what the sensors and valves report, a line each.
    const auto lines = [this](const QString& title, const char* group, const char* prefix, std::size_t count,
                              QLabel** labels, const char* longest) {
        // Makes a box of `count` labels named prefix+1..count and stores them in
        // `labels[0..count-1]`, which must have room for `count` entries. For example, "LabelSens"
        // with 4 gives LabelSens1..LabelSens4.
        QGroupBox* box = Group(title, this);
        box->setObjectName(QString::fromUtf8(group));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(8, 8, 8, 6);
        column->setSpacing(6);
        for (std::size_t i = 0; i < count; ++i) {
            labels[i] = NamedLabel(QString::fromUtf8(prefix) + QString::number(i + 1), QString(), box);
            labels[i]->setFont(shell::FormFont(13));
            ReserveWidth(labels[i], {longest});
            column->addWidget(labels[i]);
        }
        return box;
    };
    // The counts come from the member arrays, 4 sensor lines and 2 valve lines, so the loops in
    // ShowState and Clear match them.
    QGroupBox* sensors = lines(QStringLiteral("Датчики протечки"), "GroupBoxSensors", "LabelSens", labelSens_.size(),
                               labelSens_.data(), "Датчик 4: Срабатывание (затопление)");
    // A sensor line in alarm turns bold: room for the longest in bold.
    for (QLabel* line : labelSens_) {
        // ReserveWidth in the lambda measured the regular font. A copy of the label's font set
        // bold is measured again, so the bold style sheet set later does not widen or clip the
        // column.
        QFont bold = line->font();
        bold.setBold(true);
        line->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("Датчик 4: Срабатывание (затопление)")) + 4);
    }
    QGroupBox* valves = lines(QStringLiteral("Клапаны"), "GroupBoxValves", "LabelV", labelV_.size(), labelV_.data(),
                              "Клапан 2: Неизвестно");
    // The trailing stretch keeps both groups at the top when the page is taller than they need.
    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(sensors);
    left->addWidget(valves);
    left->addStretch(1);

    // Middle: the lamps of the end sensors, the button and the relay.
    const auto lampRow = [this](std::size_t index, QWidget* parent, QBoxLayout* into) {
        // `index` picks both the indicator definition and the lamp slot, so the lamp's object name
        // and caption always belong to the same entry of device::kIndicators.
        const device::IndicatorDef& def = device::kIndicators[index];
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        shapes_[index] = new IndicatorLamp(parent);
        shapes_[index]->setObjectName(QString::fromUtf8(def.shape));
        QLabel* caption = NamedLabel(QString::fromUtf8(def.shape) + QStringLiteral("Caption"),
                                     QString::fromUtf8(def.caption), parent);
        caption->setBuddy(shapes_[index]);
        row->addWidget(shapes_[index]);
        row->addWidget(caption, 1);
        into->addLayout(row);
    };
    QGroupBox* ends = Group(QStringLiteral("Датчики клапанов"), this);
    ends->setObjectName(QStringLiteral("GroupBoxValveSensors"));
    auto* endsLayout = new QVBoxLayout(ends);
    endsLayout->setContentsMargins(8, 8, 8, 6);
    endsLayout->setSpacing(7);
    // Indicators 0..3 go into the valve-sensor group and 4..5 into the input panel. Together they
    // fill all six entries of shapes_, in kIndicators order.
    for (std::size_t i = 0; i < 4; ++i) lampRow(i, ends, endsLayout);
    auto* inputs = new QFrame(this);
    inputs->setObjectName(QStringLiteral("PanelInputs"));
    auto* inputsLayout = new QVBoxLayout(inputs);
    inputsLayout->setContentsMargins(10, 8, 10, 8);
    inputsLayout->setSpacing(7);
    for (std::size_t i = 4; i < 6; ++i) lampRow(i, inputs, inputsLayout);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(8);
    middle->addWidget(ends);
    middle->addWidget(inputs);
    middle->addStretch(1);

    // Right: durations, firmware and valve timings, a caption and a value a row.
    auto* values = new QFrame(this);
    values->setObjectName(QStringLiteral("PanelValues"));
    auto* grid = new QGridLayout(values);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    // Each row says where its value label pointer goes, so the member labels are assigned through
    // `label` while the table is walked.
    struct Row {
        const char* caption;
        const char* name;
        QLabel** label;
        bool gapBefore;  // a little air between the kinds of value
    };
    const Row rows[] = {
        {"Длительность аварии:", "LabelAlarmSec", &labelAlarmSec_, false},
        {"Режим \"Уборка\":", "LabelCleaning", &labelCleaning_, false},
        {"версия ПО:", "LabelVer", &labelVer_, true},
        {"CS ПО:", "LabelCS", &labelCS_, false},
        {"Открывание клапан 1:", "LabelOpenSec1", &labelOpenSec1_, true},
        {"Закрывание клапан 1:", "LabelCloseSec1", &labelCloseSec1_, false},
        {"Перегрузка клапан 1:", "LabelOver1", &labelOver1_, false},
        {"Открывание клапан 2:", "LabelOpenSec2", &labelOpenSec2_, true},
        {"Закрывание клапан 2:", "LabelCloseSec2", &labelCloseSec2_, false},
        {"Перегрузка клапан 2:", "LabelOver2", &labelOver2_, false},
    };
    // `line` counts grid rows, including empty spacer rows. Traced: the alarm time and cleaning
    // rows take rows 0 and 1, spacer 2, version 3, checksum 4, spacer 5, valve 1 rows 6-8, spacer
    // 9, valve 2 rows 10-12, 13 rows in all.
    int line = 0;
    for (const Row& r : rows) {
        if (r.gapBefore) grid->setRowMinimumHeight(line++, 6);
        *r.label = ValueLabel(QString::fromUtf8(r.name), values);
        QLabel* caption = NamedLabel(QString::fromUtf8(r.name) + QStringLiteral("Caption"),
                                     QString::fromUtf8(r.caption), values);
        // The dynamic property lets a style sheet select captions with a [role="caption"]
        // selector, apart from the value labels.
        caption->setProperty("role", QStringLiteral("caption"));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setBuddy(*r.label);
        grid->addWidget(caption, line, 0);
        grid->addWidget(*r.label, line, 1);
        ++line;
    }
    // Only the value column stretches, so the right-aligned captions stay packed against their
    // values.
    grid->setColumnStretch(1, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(values);
    right->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    // Spare width is shared 5:3:4 among the sensor, lamp and value columns.
    layout->addLayout(left, 5);
    layout->addLayout(middle, 3);
    layout->addLayout(right, 4);
}

// `v.sens`, `v.valves` and `v.indicators` are indexed by the label and lamp counts, so they must
// hold at least 4, 2 and 6 entries.
void StatePage::ShowState(const device::StateView& v) {
    for (std::size_t i = 0; i < labelSens_.size(); ++i) labelSens_[i]->setText(Text(v.sens[i]));
    for (std::size_t i = 0; i < labelV_.size(); ++i) labelV_[i]->setText(Text(v.valves[i]));
    labelAlarmSec_->setText(Text(v.alarmSec));
    labelCleaning_->setText(Text(v.cleaning));
    labelVer_->setText(Text(v.ver));
    labelCS_->setText(Text(v.cs));
    labelOpenSec1_->setText(Text(v.openSec1));
    labelCloseSec1_->setText(Text(v.closeSec1));
    labelOver1_->setText(Text(v.over1));
    labelOpenSec2_->setText(Text(v.openSec2));
    labelCloseSec2_->setText(Text(v.closeSec2));
    labelOver2_->setText(Text(v.over2));
    for (std::size_t i = 0; i < shapes_.size(); ++i) shapes_[i]->SetBrushColor(Colour(v.indicators[i]));
}

// Sensor lines, valve lines and lamps take the texts and colours of EmptyStateView, while the ten
// value labels are emptied outright. The sensor style sheets are left as they are until
// ShowSensorLooks runs again.
void StatePage::Clear() {
    const device::StateView empty = device::EmptyStateView();
    for (std::size_t i = 0; i < labelSens_.size(); ++i) labelSens_[i]->setText(Text(empty.sens[i]));
    for (std::size_t i = 0; i < labelV_.size(); ++i) labelV_[i]->setText(Text(empty.valves[i]));
    for (QLabel* value : {labelAlarmSec_, labelCleaning_, labelVer_, labelCS_, labelOpenSec1_, labelCloseSec1_, labelOver1_,
                          labelOpenSec2_, labelCloseSec2_, labelOver2_})
        value->clear();
    for (std::size_t i = 0; i < shapes_.size(); ++i) shapes_[i]->SetBrushColor(Colour(empty.indicators[i]));
}

// Sensor line i shows sensor number i+1. A sensor in both lists gets the flood look, and one in
// neither gets the plain look. The sheet is set only when it differs, because each setStyleSheet
// call makes Qt re-polish the label.
void StatePage::ShowSensorLooks(const device::AlarmSummary& alarm) {
    for (std::size_t i = 0; i < labelSens_.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const QString look = Contains(alarm.flooded, n) ? kFloodLine : Contains(alarm.faulty, n) ? kFaultLine : QString();
        if (labelSens_[i]->styleSheet() != look) labelSens_[i]->setStyleSheet(look);
    }
}

// The two overload hints end with the same shared text in `over`.
void StatePage::AttachHints(BalloonHint& hints) {
    const QString over = QStringLiteral("Перегрузка - ток более 0.2А ...");
    const struct {
        QWidget* control;
        QString hint;
    } rows[] = {
        {labelAlarmSec_, QStringLiteral("Длительность аварии на срабатывание\nдатчиков протечки ...")},
        {labelCleaning_, QStringLiteral("Осталось времени до завершения\nрежима \"Уборка\"...")},
        {labelVer_, QStringLiteral("Версия программного обеспечения\nустройства Brenvolt ... ")},
        {labelCS_, QStringLiteral("Контрольная сумма программного\nобеспечения устройства Brenvolt ... ")},
        {labelOpenSec1_, QStringLiteral("Длительность последнего открывания клапана 1 ...")},
        {labelCloseSec1_, QStringLiteral("Длительность последнего закрывания клапана 1 ...")},
        {labelOpenSec2_, QStringLiteral("Длительность последнего открывания клапана 2 ...")},
        {labelCloseSec2_, QStringLiteral("Длительность последнего закрывания клапана 2 ...")},
        {labelOver1_, QStringLiteral("Длительность перегрузки при открывании/закрывании клапана 1 ...\n") + over},
        {labelOver2_, QStringLiteral("Длительность перегрузки при открывании/закрывании клапана 2 ...\n") + over},
    };
    // Each value label gets exactly one hint; the lamps and sensor lines get none here.
    for (const auto& r : rows) hints.Attach(r.control, r.hint);
}

}  // namespace monitor
