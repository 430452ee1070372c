// The updater window's device panel: the firmware record and its two actions.
#include "updater/ui/device_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "shell/skinned_window.h"
#include "updater/ui/action_button.h"

namespace updater {

namespace {

// The device record's texts arrive as UTF-8 std::strings. fromStdString decodes them as UTF-8.
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

QLabel* CaptionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Right alignment puts every caption flush against its value in column 1.
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* ValueLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The bold font sets the values apart from their plain captions.
    label->setFont(shell::FormFont(14, true));
    // A technician copies a correction code or a version into a report.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The minimum width keeps the value column from collapsing while all labels are empty.
    label->setMinimumWidth(150);
    return label;
}

}  // namespace

DevicePanel::DevicePanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("PanelMain"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(18);

    auto* info = new QFrame(this);
    info->setObjectName(QStringLiteral("PanelInfo"));
    auto* grid = new QGridLayout(info);
    grid->setContentsMargins(18, 14, 18, 14);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(9);
    labelDevice_ = ValueLabel("LabelDevice", info);
    labelVer_ = ValueLabel("LabelVer", info);
    labelCpu_ = ValueLabel("LabelCpu", info);
    labelHwId_ = ValueLabel("LabelHwId", info);
    labelSize_ = ValueLabel("LabelSize", info);
    labelCorrCode_ = ValueLabel("LabelCorrCode", info);
    // The array's order is the row order, Device to Code, rows 0 to 5. The loop leaves r at 6, the
    // first empty row.
    const std::pair<const char*, QLabel*> pairs[] = {
        {"Устройство:", labelDevice_}, {"Версия ПО:", labelVer_}, {"CPU:", labelCpu_},
        {"Плата:", labelHwId_},        {"Размер:", labelSize_},   {"Код:", labelCorrCode_},
    };
    int r = 0;
    for (const auto& [caption, value] : pairs) {
        grid->addWidget(CaptionLabel(QString::fromUtf8(caption), info), r, 0);
        grid->addWidget(value, r, 1);
        ++r;
    }
    // Only the value column stretches, so captions keep their width and values get any extra
    // space.
    grid->setColumnStretch(1, 1);
    // The stretch on row 6, below the last field, pushes the six rows to the top of the frame.
    grid->setRowStretch(r, 1);
    row->addWidget(info, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    // The buttons belong to the panel itself, not to the info frame, so the PanelInfo style does
    // not reach them.
    buttonUpdatePO_ = ActionButton("ButtonUpdatePO", QStringLiteral("Обновить ПО"), this);
    buttonUpdatePO_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Drawn as the main action of the panel; Enter still goes to the
    // control with the focus.
    buttonUpdatePO_->setDefault(true);
    buttonStart_ = ActionButton("ButtonStart", QStringLiteral("Запуск Brenvolt"), this);
    // The actions start disabled. The window enables them only once the link reports a connected
    // boot loader, and disables them again on reset.
    SetActionsEnabled(false);
    buttons->addWidget(buttonUpdatePO_);
    buttons->addWidget(buttonStart_);
    // The stretch keeps both buttons at the top of their column.
    buttons->addStretch(1);
    row->addLayout(buttons);

    // The clicks are only forwarded. The window chooses the file, asks the questions and queues
    // the work.
    connect(buttonUpdatePO_, &QPushButton::clicked, this, &DevicePanel::UpdateClicked);
    connect(buttonStart_, &QPushButton::clicked, this, &DevicePanel::StartClicked);
}

void DevicePanel::ShowRecord(const protocol::DeviceRecord& info) {
    labelDevice_->setText(Text(protocol::DeviceText(info)));
    labelVer_->setText(Text(protocol::VersionText(info.ver)));
    labelCpu_->setText(Text(protocol::CpuText(info)));
    // The board id and size are shown in decimal. The correction code goes through Hex8Text.
    labelHwId_->setText(QString::number(info.hwId));
    labelSize_->setText(QString::number(info.size));
    labelCorrCode_->setText(Text(protocol::Hex8Text(info.corrCode)));
}

// Each of the six value labels is cleared. The buttons keep their enabled state, which
// SetActionsEnabled alone sets.
void DevicePanel::Clear() {
    for (QLabel* label : {labelDevice_, labelVer_, labelCpu_, labelHwId_, labelSize_, labelCorrCode_}) label->clear();
}

void DevicePanel::ShowWithoutRecord(const QString& reason) {
    // The labels are cleared first so no field of an earlier record stays beside the reason.
    Clear();
    labelVer_->setText(reason);
}

// Both buttons change together. No state enables one without the other.
void DevicePanel::SetActionsEnabled(bool enabled) {
    buttonUpdatePO_->setEnabled(enabled);
    buttonStart_->setEnabled(enabled);
}

}  // namespace updater
