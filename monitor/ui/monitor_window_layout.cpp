// The monitor's main window: its controls, texts and hints, and the touches
// of style it adds to the skin.
#include <QButtonGroup>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

#include "monitor/ui/alarm_banner.h"
#include "monitor/ui/balloon_hint.h"
#include "monitor/ui/journal_page.h"
#include "monitor/ui/monitor_window.h"
#include "device/setup_input.h"
#include "monitor/ui/indicator_lamp.h"
#include "device/state_model.h"
#include "shell/elide_label.h"
#include "shell/form_about.h"
#include "shell/menu_keys.h"
#include "shell/form.h"
#include "shell/skin_manager.h"
#include "shell/status_panel.h"

namespace {

// The client area the window is designed for, below its menu.
constexpr int kClientWidth = 762;
constexpr int kClientHeight = 437;
constexpr int kTopPanelHeight = 61;

QLabel* NamedLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// Room for the longest of `texts`, so the layout does not shift as values
// come and go, and an empty value keeps a place where its hint can be had.
void ReserveWidth(QLabel* label, std::initializer_list<const char*> texts) {
    const QFontMetrics metrics(label->font());
    int width = 0;
    for (const char* t : texts) width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(t)));
    label->setMinimumWidth(width + 4);
}

QLabel* ValueLabel(const QString& name, QWidget* parent) {
    QLabel* label = NamedLabel(name, QString(), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(FormFont(13, true));
    ReserveWidth(label, {"00:00:00", "65,535 с", "65535 мс", "255.255"});
    return label;
}

QGroupBox* Group(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    group->setFont(FormFont(13));
    return group;
}

QPushButton* CommandButton(const monitor::ControlCommand& c, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(c.caption), parent);
    button->setObjectName(QString::fromUtf8(c.button));
    button->setMinimumSize(128, 34);
    button->setAutoDefault(false);
    return button;
}

const monitor::ControlCommand& Command(std::string_view button) {
    for (const monitor::ControlCommand& c : monitor::kControlCommands)
        if (button == c.button) return c;
    return monitor::kControlCommands.front();  // every name below is in the table
}

}  // namespace

void MonitorWindow::BuildControls() {
    setWindowTitle(QString::fromUtf8(kBrenvoltTitle));
    setFont(FormFont(13));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("PanelClient"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BuildTopPanel());

    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setTabPosition(QTabWidget::West);
    PageControl1->setDocumentMode(false);
    PageControl1->addTab(BuildStatePage(), QStringLiteral(" Состояние "));
    PageControl1->addTab(BuildSetupPage(), QStringLiteral(" Настройки "));
    PageControl1->addTab(BuildControlPage(), QStringLiteral(" Управление "));
    journalPage_ = new EventJournalPage;
    PageControl1->addTab(journalPage_, QStringLiteral(" Журнал "));
    // All four tabs in sight: the window grows to them rather than hide one
    // behind scroll arrows.
    PageControl1->tabBar()->setUsesScrollButtons(false);
    auto* pages = new QWidget(central);
    auto* pagesLayout = new QVBoxLayout(pages);
    pagesLayout->setContentsMargins(8, 8, 10, 8);
    pagesLayout->addWidget(PageControl1);
    layout->addWidget(pages, 1);
    setCentralWidget(central);

    BuildMenu();
    BuildStatusBar();
    AttachHints();

    // A skin draws a group's title as a tab on its frame; no box may be
    // narrower than that tab and its inset, nor than its contents.
    for (QGroupBox* group : findChildren<QGroupBox*>()) {
        const int title = QFontMetrics(group->font()).horizontalAdvance(group->title()) + 52;
        group->setMinimumWidth(std::max(title, group->minimumSizeHint().width()));
    }

    // Key preview: every control passes its keys by the window first.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // The design size, or what the texts need where the fonts run wider.
    resize(QSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height()).expandedTo(minimumSizeHint()));
}

QWidget* MonitorWindow::BuildTopPanel() {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("PanelTop"));
    panel->setFixedHeight(kTopPanelHeight);
    Image1 = NamedLabel(QStringLiteral("Image1"), QString(), panel);
    Image1->setFixedSize(32, 32);
    // Two lines at most in the panel; a longer status never widens the window.
    LabelState = new ElideLabel(2, panel);
    LabelState->setObjectName(QStringLiteral("LabelState"));
    LabelState->setFont(FormFont(17, true));
    LabelSerNum = NamedLabel(QStringLiteral("LabelSerNum"), QString(), panel);
    LabelSerNum->setFont(FormFont(13));
    LabelSerNum->setAlignment(Qt::AlignRight | Qt::AlignTop);
    LabelSerNum->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);
    layout->addWidget(Image1, 0, Qt::AlignVCenter);
    layout->addWidget(LabelState, 1, Qt::AlignVCenter);
    // The alarm banner takes the status text's place while it shows.
    banner_ = new AlarmBannerPanel(panel);
    layout->addWidget(banner_, 1, Qt::AlignVCenter);
    auto* serial = new QVBoxLayout;
    serial->setContentsMargins(0, 8, 0, 0);
    serial->addWidget(LabelSerNum);
    serial->addStretch(1);
    layout->addLayout(serial);
    return panel;
}

QWidget* MonitorWindow::BuildStatePage() {
    TabSheetState = new QWidget;
    TabSheetState->setObjectName(QStringLiteral("TabSheetState"));

    // Left: what the sensors and valves report, a line each.
    const auto lines = [this](const QString& title, const char* group, const char* prefix, std::size_t count,
                              QLabel** labels, const char* longest) {
        QGroupBox* box = Group(title, TabSheetState);
        box->setObjectName(QString::fromUtf8(group));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(8, 8, 8, 6);
        column->setSpacing(6);
        for (std::size_t i = 0; i < count; ++i) {
            labels[i] = NamedLabel(QString::fromUtf8(prefix) + QString::number(i + 1), QString(), box);
            labels[i]->setFont(FormFont(13));
            ReserveWidth(labels[i], {longest});
            column->addWidget(labels[i]);
        }
        return box;
    };
    QGroupBox* sensors = lines(QStringLiteral("Датчики протечки"), "GroupBoxSensors", "LabelSens", LabelSens.size(),
                               LabelSens.data(), "Датчик 4: Срабатывание (затопление)");
    // A sensor line in alarm turns bold: room for the longest in bold.
    for (QLabel* line : LabelSens) {
        QFont bold = line->font();
        bold.setBold(true);
        line->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("Датчик 4: Срабатывание (затопление)")) + 4);
    }
    QGroupBox* valves = lines(QStringLiteral("Клапаны"), "GroupBoxValves", "LabelV", LabelV.size(), LabelV.data(),
                              "Клапан 2: Неизвестно");
    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(sensors);
    left->addWidget(valves);
    left->addStretch(1);

    // Middle: the lamps of the end sensors, the button and the relay.
    const auto lampRow = [this](std::size_t index, QWidget* parent, QBoxLayout* into) {
        const monitor::IndicatorDef& def = monitor::kIndicators[index];
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        Shapes[index] = new IndicatorLamp(parent);
        Shapes[index]->setObjectName(QString::fromUtf8(def.shape));
        QLabel* caption = NamedLabel(QString::fromUtf8(def.shape) + QStringLiteral("Caption"),
                                     QString::fromUtf8(def.caption), parent);
        caption->setBuddy(Shapes[index]);
        row->addWidget(Shapes[index]);
        row->addWidget(caption, 1);
        into->addLayout(row);
    };
    QGroupBox* ends = Group(QStringLiteral("Датчики клапанов"), TabSheetState);
    ends->setObjectName(QStringLiteral("GroupBoxValveSensors"));
    auto* endsLayout = new QVBoxLayout(ends);
    endsLayout->setContentsMargins(8, 8, 8, 6);
    endsLayout->setSpacing(7);
    for (std::size_t i = 0; i < 4; ++i) lampRow(i, ends, endsLayout);
    auto* inputs = new QFrame(TabSheetState);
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
    auto* values = new QFrame(TabSheetState);
    values->setObjectName(QStringLiteral("PanelValues"));
    auto* grid = new QGridLayout(values);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    struct Row {
        const char* caption;
        const char* name;
        QLabel** label;
        bool gapBefore;  // a little air between the kinds of value
    };
    const Row rows[] = {
        {"Длительность аварии:", "LabelAlarmSec", &LabelAlarmSec, false},
        {"Режим \"Уборка\":", "LabelCleaning", &LabelCleaning, false},
        {"версия ПО:", "LabelVer", &LabelVer, true},
        {"CS ПО:", "LabelCS", &LabelCS, false},
        {"Открывание клапан 1:", "LabelOpenSec1", &LabelOpenSec1, true},
        {"Закрывание клапан 1:", "LabelCloseSec1", &LabelCloseSec1, false},
        {"Перегрузка клапан 1:", "LabelOver1", &LabelOver1, false},
        {"Открывание клапан 2:", "LabelOpenSec2", &LabelOpenSec2, true},
        {"Закрывание клапан 2:", "LabelCloseSec2", &LabelCloseSec2, false},
        {"Перегрузка клапан 2:", "LabelOver2", &LabelOver2, false},
    };
    int line = 0;
    for (const Row& r : rows) {
        if (r.gapBefore) grid->setRowMinimumHeight(line++, 6);
        *r.label = ValueLabel(QString::fromUtf8(r.name), values);
        QLabel* caption = NamedLabel(QString::fromUtf8(r.name) + QStringLiteral("Caption"),
                                     QString::fromUtf8(r.caption), values);
        caption->setProperty("role", QStringLiteral("caption"));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setBuddy(*r.label);
        grid->addWidget(caption, line, 0);
        grid->addWidget(*r.label, line, 1);
        ++line;
    }
    grid->setColumnStretch(1, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(values);
    right->addStretch(1);

    auto* layout = new QHBoxLayout(TabSheetState);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addLayout(left, 5);
    layout->addLayout(middle, 3);
    layout->addLayout(right, 4);
    return TabSheetState;
}

QWidget* MonitorWindow::BuildSetupPage() {
    TabSheetSetup = new QWidget;
    TabSheetSetup->setObjectName(QStringLiteral("TabSheetSetup"));

    auto* form = new QFrame(TabSheetSetup);
    form->setObjectName(QStringLiteral("PanelSetup"));
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);

    UpDownModbusAdr = new QSpinBox(form);
    UpDownModbusAdr->setObjectName(QStringLiteral("UpDownModbusAdr"));
    UpDownModbusAdr->setRange(1, 247);
    UpDownModbusAdr->setAccelerated(true);
    UpDownModbusAdr->setFixedWidth(96);
    UpDownModbusAdr->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    EditModbusAdr = UpDownModbusAdr->findChild<QLineEdit*>();
    EditModbusAdr->setObjectName(QStringLiteral("EditModbusAdr"));
    shownFields_.modbusAdr = UpDownModbusAdr->value();

    const auto field = [form](const char* name, monitor::SetupInput kind) {
        auto* edit = new QLineEdit(form);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setFixedWidth(96);
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QString::fromUtf8(monitor::SetupInputPattern(kind))), edit));
        return edit;
    };
    EditMotorTime = field("EditMotorTime", monitor::SetupInput::Seconds);
    EditAlarmTime = field("EditAlarmTime", monitor::SetupInput::Whole);
    EditSensorTime = field("EditSensorTime", monitor::SetupInput::Whole);
    EditCleanTime = field("EditCleanTime", monitor::SetupInput::Whole);

    struct Row {
        QWidget* control;
        const char* caption;
    };
    const Row rows[] = {
        {UpDownModbusAdr, "Адрес MODBUS"},
        {EditMotorTime, "Длительность управления клапаном, с "},
        {EditAlarmTime, "Длительность звукового сигнала \"Авария\", мин "},
        {EditSensorTime, "Длительность задержки появления аварии, мс"},
        {EditCleanTime, "Длительность режима \"Уборка\", с"},
    };
    int line = 0;
    for (const Row& r : rows) {
        QLabel* label = NamedLabel(r.control->objectName() + QStringLiteral("Label"), QString::fromUtf8(r.caption), form);
        label->setBuddy(r.control);
        r.control->setProperty("caption", label->text());
        grid->addWidget(r.control, line, 0, Qt::AlignLeft);
        grid->addWidget(label, line, 1);
        ++line;
    }

    RadioGroupConfig0 = Group(QStringLiteral("Управление двумя клапанами"), form);
    RadioGroupConfig0->setObjectName(QStringLiteral("RadioGroupConfig0"));
    config0Items_ = new QButtonGroup(RadioGroupConfig0);
    auto* items = new QHBoxLayout(RadioGroupConfig0);
    items->setSpacing(24);
    int id = 0;
    for (const QString& text : {QStringLiteral("Одновременно"), QStringLiteral("По очереди")}) {
        auto* item = new QRadioButton(text, RadioGroupConfig0);
        item->setObjectName(QStringLiteral("RadioGroupConfig0Item%1").arg(id));
        config0Items_->addButton(item, id++);
        items->addWidget(item);
    }
    items->addStretch(1);
    grid->addWidget(RadioGroupConfig0, line++, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    ButtonWriteSetup = new QPushButton(QStringLiteral("Записать"), TabSheetSetup);
    ButtonWriteSetup->setObjectName(QStringLiteral("ButtonWriteSetup"));
    ButtonWriteSetup->setMinimumSize(140, 34);
    ButtonWriteSetup->setDefault(true);
    connect(ButtonWriteSetup, &QPushButton::clicked, this, &MonitorWindow::ButtonWriteSetupClick);
    // Enter in a field writes, as the page's default button would in a dialog.
    for (QLineEdit* edit : {EditModbusAdr, EditMotorTime, EditAlarmTime, EditSensorTime, EditCleanTime}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (ButtonWriteSetup->isEnabled()) ButtonWriteSetupClick();
        });
    }

    ButtonUndoSetup = new QPushButton(QStringLiteral("Отменить изменения"), TabSheetSetup);
    ButtonUndoSetup->setObjectName(QStringLiteral("ButtonUndoSetup"));
    ButtonUndoSetup->setMinimumSize(140, 34);
    ButtonUndoSetup->setAutoDefault(false);
    ButtonUndoSetup->setEnabled(false);
    connect(ButtonUndoSetup, &QPushButton::clicked, this, &MonitorWindow::ButtonUndoSetupClick);
    // Enabled while a field holds an edit of the user's.
    for (QLineEdit* edit : {EditMotorTime, EditAlarmTime, EditSensorTime, EditCleanTime})
        connect(edit, &QLineEdit::textChanged, this, &MonitorWindow::UpdateUndoButton);
    connect(UpDownModbusAdr, &QSpinBox::valueChanged, this, &MonitorWindow::UpdateUndoButton);
    connect(config0Items_, &QButtonGroup::idToggled, this, &MonitorWindow::UpdateUndoButton);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonUndoSetup);
    buttons->addWidget(ButtonWriteSetup);

    auto* layout = new QVBoxLayout(TabSheetSetup);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(form);
    layout->addStretch(1);
    layout->addLayout(buttons);
    return TabSheetSetup;
}

QWidget* MonitorWindow::BuildControlPage() {
    TabSheetCtrl = new QWidget;
    TabSheetCtrl->setObjectName(QStringLiteral("TabSheetCtrl"));

    struct Handler {
        const char* button;
        void (MonitorWindow::*click)();
    };
    const Handler handlers[] = {
        {"ButtonStopAlarm", &MonitorWindow::ButtonStopAlarmClick},
        {"ButtonCleanStart", &MonitorWindow::ButtonCleanStartClick},
        {"ButtonCleanStop", &MonitorWindow::ButtonCleanStopClick},
        {"ButtonClapOpen", &MonitorWindow::ButtonClapOpenClick},
        {"ButtonCloseClap", &MonitorWindow::ButtonCloseClapClick},
        {"ButtonBeep", &MonitorWindow::ButtonBeepClick},
    };
    const auto button = [&](const char* name, QWidget* parent) {
        QPushButton* b = CommandButton(Command(name), parent);
        for (const Handler& h : handlers)
            if (std::string_view(h.button) == name) connect(b, &QPushButton::clicked, this, h.click);
        return b;
    };
    struct GroupDef {
        const char* title;
        const char* name;
        std::initializer_list<const char*> buttons;
    };
    const GroupDef groups[] = {
        {"Режим \"Авария\"", "GroupBoxAlarm", {"ButtonStopAlarm"}},
        {"Режим \"Уборка\"", "GroupBoxCleaning", {"ButtonCleanStart", "ButtonCleanStop"}},
        {"Клапаны", "GroupBoxValveCommands", {"ButtonClapOpen", "ButtonCloseClap"}},
        {"Звук", "GroupBoxSound", {"ButtonBeep"}},
    };
    auto* grid = new QGridLayout(TabSheetCtrl);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);
    int index = 0;
    for (const GroupDef& g : groups) {
        QGroupBox* box = Group(QString::fromUtf8(g.title), TabSheetCtrl);
        box->setObjectName(QString::fromUtf8(g.name));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        for (const char* name : g.buttons) row->addWidget(button(name, box));
        row->addStretch(1);
        grid->addWidget(box, index / 2, index % 2);
        ++index;
    }
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return TabSheetCtrl;
}

void MonitorWindow::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    // Alt and the underlined letter open a menu and pick its items.
    QMenu* file = bar->addMenu(QStringLiteral("&Файл"));
    file->setObjectName(QStringLiteral("mFile"));
    mSetup = file->addAction(QStringLiteral("&Настройки ..."), this, &MonitorWindow::mSetupClick);
    mSetup->setObjectName(QStringLiteral("mSetup"));
    // The key is the window's own (FormKeyDown); the item only shows it.
    mDebug = file->addAction(QStringLiteral("&Отладка ...\tCtrl+Shift+D"), this, &MonitorWindow::mDebugClick);
    mDebug->setObjectName(QStringLiteral("mDebug"));
    file->addSeparator();
    mClose = file->addAction(QStringLiteral("&Выход"), this, &MonitorWindow::mCloseClick);
    mClose->setObjectName(QStringLiteral("mClose"));
    QMenu* help = bar->addMenu(QStringLiteral("&Помощь"));
    help->setObjectName(QStringLiteral("mHelp"));
    mAbout = help->addAction(QStringLiteral("&О программе ..."), this, &MonitorWindow::mAboutClick);
    mAbout->setObjectName(QStringLiteral("mAbout"));
    FollowMenuKeysInEveryLayout(this);
}

void MonitorWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    const int widths[] = {100, 250, 50};
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        statusPanels_[i] = new StatusPanel(QStringLiteral("StatusBar1Panel%1").arg(i), widths[i], bar);
        // The last panel takes the rest of the bar, as the last one does.
        bar->addWidget(statusPanels_[i], i + 1 == statusPanels_.size() ? 1 : 0);
        if (i == 0) {
            slavePanel_ = NamedLabel(QStringLiteral("StatusBar1Slave"), QString(), bar);
            bar->addWidget(slavePanel_);
        }
    }
}

void MonitorWindow::AttachHints() {
    const QString over = QStringLiteral("Перегрузка - ток более 0.2А ...");
    const struct {
        QWidget* control;
        QString hint;
    } hints[] = {
        {LabelAlarmSec, QStringLiteral("Длительность аварии на срабатывание\nдатчиков протечки ...")},
        {LabelCleaning, QStringLiteral("Осталось времени до завершения\nрежима \"Уборка\"...")},
        {LabelVer, QStringLiteral("Версия программного обеспечения\nустройства Brenvolt ... ")},
        {LabelCS, QStringLiteral("Контрольная сумма программного\nобеспечения устройства Brenvolt ... ")},
        {LabelOpenSec1, QStringLiteral("Длительность последнего открывания клапана 1 ...")},
        {LabelCloseSec1, QStringLiteral("Длительность последнего закрывания клапана 1 ...")},
        {LabelOpenSec2, QStringLiteral("Длительность последнего открывания клапана 2 ...")},
        {LabelCloseSec2, QStringLiteral("Длительность последнего закрывания клапана 2 ...")},
        {LabelOver1, QStringLiteral("Длительность перегрузки при открывании/закрывании клапана 1 ...\n") + over},
        {LabelOver2, QStringLiteral("Длительность перегрузки при открывании/закрывании клапана 2 ...\n") + over},
        {EditModbusAdr, QStringLiteral("Допустимые значения 1...247")},
        {EditMotorTime, QStringLiteral("Максимально допустимая длительность управления клапаном\nЕсли датчик "
                                       "показывает завершение операции, то длительность будет меньше...")},
        {EditAlarmTime, QStringLiteral("Задаёт в течение какого времени будет звуковой сигнал на срабатывание "
                                       "датчика затопления ...")},
        {EditSensorTime, QStringLiteral("Задаёт минимальную длительность срабатывания датчика затопления до "
                                        "появления аварии...")},
        {EditCleanTime, QStringLiteral("Задаёт длительность режима \"Уборка\"...\nЧерез этот интервал времени "
                                       "режим \"Уборка\" автоматически завершается...")},
    };
    for (const auto& h : hints) hints_->Attach(h.control, h.hint);
    // The up-down control's arrows belong to the address field too.
    hints_->Attach(UpDownModbusAdr, EditModbusAdr->toolTip());
}

void MonitorWindow::ApplyWindowStyle() {
    if (!skins_->Active()) {
        setStyleSheet(QString());
        return;
    }
    // Drawn from the skin's palette, so it follows whichever skin is on: the
    // tabs on the left with their own rounding, a header panel, cards for the
    // values and settings, and the status text in the colour of its ball.
    setStyleSheet(QStringLiteral(R"(
QFrame#PanelTop {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 palette(base), stop:1 palette(alternate-base));
    border-bottom: 1px solid palette(mid);
}
QLabel#LabelState[status="3"] { color: #b3261e; }
QLabel#LabelState[status="4"] { color: #8a5a00; }
QLabel#LabelState[status="6"] { color: #1b6e20; }
QLabel#LabelSerNum { color: palette(text); }
QFrame#PanelValues, QFrame#PanelInputs, QFrame#PanelSetup {
    background: palette(alternate-base);
    border: 1px solid palette(midlight);
    border-radius: 8px;
}
QTabWidget#PageControl1::pane { top: 0px; left: -1px; }
QTabWidget#PageControl1::tab-bar { top: 10px; left: 0px; }
QTabWidget#PageControl1 > QTabBar::tab:left {
    border-top-left-radius: 7px;
    border-bottom-left-radius: 7px;
    border-top-right-radius: 0px;
    border-bottom-right-radius: 0px;
    border-right-color: palette(mid);
    margin: 0px 0px 3px 3px;
    padding: 7px 5px 7px 5px;
}
QTabWidget#PageControl1 > QTabBar::tab:left:selected {
    margin-left: 0px;
    border-left: 3px solid palette(highlight);
    border-right-color: palette(base);
    background: palette(base);
}
)"));
}
