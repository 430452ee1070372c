// The monitor window's control page: a group of command buttons for the
// alarm, cleaning mode, valves and sound each.
#include "monitor/ui/control_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>

#include <initializer_list>
#include <string_view>

#include "device/state_model.h"
#include "monitor/ui/page_widgets.h"

namespace monitor {

namespace {

// The caption comes from the table entry, and the objectName is the command's button name, which
// is the value CommandClicked later reports.
QPushButton* CommandButton(const device::ControlCommand& c, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(c.caption), parent);
    button->setObjectName(QString::fromUtf8(c.button));
    button->setMinimumSize(128, 34);
    button->setAutoDefault(false);
    return button;
}

// Finds the table entry whose button name matches exactly; the loop stops at the first match.
const device::ControlCommand& Command(std::string_view button) {
    for (const device::ControlCommand& c : device::kControlCommands)
        if (button == c.button) return c;
    return device::kControlCommands.front();  // every name below is in the table
}

}  // namespace

ControlPage::ControlPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetCtrl"));

    struct GroupDef {
        const char* title;
        const char* name;
        std::initializer_list<const char*> buttons;
    };
    // Each entry becomes one group box. The boxes fill a two-column grid in this order, so indexes
    // 0 to 3 land at (0,0), (0,1), (1,0) and (1,1).
    const GroupDef groups[] = {
        {"Режим \"Авария\"", "GroupBoxAlarm", {"ButtonStopAlarm"}},
        {"Режим \"Уборка\"", "GroupBoxCleaning", {"ButtonCleanStart", "ButtonCleanStop"}},
        {"Клапаны", "GroupBoxValveCommands", {"ButtonClapOpen", "ButtonCloseClap"}},
        {"Звук", "GroupBoxSound", {"ButtonBeep"}},
    };
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);
    int index = 0;
    for (const GroupDef& g : groups) {
        QGroupBox* box = page_widgets::Group(QString::fromUtf8(g.title), this);
        box->setObjectName(QString::fromUtf8(g.name));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        for (const char* name : g.buttons) {
            const device::ControlCommand& command = Command(name);
            QPushButton* b = CommandButton(command, box);
            // command refers to an entry of device::kControlCommands, as returned by Command, so
            // the lambda reports that entry's button name on each click.
            connect(b, &QPushButton::clicked, this, [this, &command] { emit CommandClicked(command.button); });
            row->addWidget(b);
        }
        // The stretch keeps the buttons packed at the left of their box.
        row->addStretch(1);
        grid->addWidget(box, index / 2, index % 2);
        ++index;
    }
    // The boxes take rows 0 and 1. Stretching the empty row 2 pushes them to the top of the page,
    // and equal column stretches give both columns the same width.
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

}  // namespace monitor
