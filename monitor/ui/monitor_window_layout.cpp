// The monitor's main window: its top panel, pages, menu and status bar, and
// the touches of style it adds to the skin.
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
#include "monitor/ui/control_page.h"
#include "monitor/ui/journal_page.h"
#include "monitor/ui/line_page.h"
#include "monitor/ui/monitor_window.h"
#include "monitor/ui/page_widgets.h"
#include "monitor/ui/settings_page.h"
#include "monitor/ui/state_page.h"
#include "shell/elide_label.h"
#include "shell/about_dialog.h"
#include "shell/menu_keys.h"
#include "shell/skinned_window.h"
#include "shell/skin_manager.h"
#include "shell/status_panel.h"

namespace monitor {

namespace {

// The client area the window is designed for, below its menu.
constexpr int kClientWidth = 762;
constexpr int kClientHeight = 437;
constexpr int kTopPanelHeight = 61;

}  // namespace

void MonitorWindow::BuildControls() {
    setWindowTitle(QString::fromUtf8(shell::kBrenvoltTitle));
    setFont(shell::FormFont(13));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("PanelClient"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BuildTopPanel());

    pageControl1_ = new QTabWidget(central);
    pageControl1_->setObjectName(QStringLiteral("PageControl1"));
    pageControl1_->setTabPosition(QTabWidget::West);
    pageControl1_->setDocumentMode(false);
    linePage_ = new LinePage;
    pageControl1_->addTab(linePage_, QStringLiteral(" Линия "));
    connect(linePage_, &LinePage::UnitActivated, this, &MonitorWindow::ShowLineAddress);
    connect(linePage_, &LinePage::ScanRequested, this, &MonitorWindow::ScanLineClick);
    connect(linePage_, &LinePage::ScanCancelled, this, &MonitorWindow::CancelScanClick);
    state_ = new StatePage;
    pageControl1_->addTab(state_, QStringLiteral(" Состояние "));
    settings_ = new SettingsPage;
    pageControl1_->addTab(settings_, QStringLiteral(" Настройки "));
    connect(settings_, &SettingsPage::WriteRequested, this, &MonitorWindow::ButtonWriteSetupClick);
    connect(settings_, &SettingsPage::ShowMe, this, [this] { pageControl1_->setCurrentWidget(settings_); });
    control_ = new ControlPage;
    pageControl1_->addTab(control_, QStringLiteral(" Управление "));
    connect(control_, &ControlPage::CommandClicked, this, &MonitorWindow::RunCommand);
    journalPage_ = new EventJournalPage;
    pageControl1_->addTab(journalPage_, QStringLiteral(" Журнал "));
    // All five tabs in sight: the window grows to them rather than hide one
    // behind scroll arrows.
    pageControl1_->tabBar()->setUsesScrollButtons(false);
    auto* pages = new QWidget(central);
    auto* pagesLayout = new QVBoxLayout(pages);
    pagesLayout->setContentsMargins(8, 8, 10, 8);
    pagesLayout->addWidget(pageControl1_);
    layout->addWidget(pages, 1);
    setCentralWidget(central);

    BuildMenu();
    BuildStatusBar();
    state_->AttachHints(*hints_);
    settings_->AttachHints(*hints_);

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
    image1_ = page_widgets::NamedLabel(QStringLiteral("Image1"), QString(), panel);
    image1_->setFixedSize(32, 32);
    // Two lines at most in the panel; a longer status never widens the window.
    labelState_ = new shell::ElideLabel(2, panel);
    labelState_->setObjectName(QStringLiteral("LabelState"));
    labelState_->setFont(shell::FormFont(17, true));
    labelSerNum_ = page_widgets::NamedLabel(QStringLiteral("LabelSerNum"), QString(), panel);
    labelSerNum_->setFont(shell::FormFont(13));
    labelSerNum_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    labelSerNum_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);
    layout->addWidget(image1_, 0, Qt::AlignVCenter);
    layout->addWidget(labelState_, 1, Qt::AlignVCenter);
    // The alarm banner takes the status text's place while it shows.
    banner_ = new AlarmBannerPanel(panel);
    layout->addWidget(banner_, 1, Qt::AlignVCenter);
    auto* serial = new QVBoxLayout;
    serial->setContentsMargins(0, 8, 0, 0);
    serial->addWidget(labelSerNum_);
    serial->addStretch(1);
    layout->addLayout(serial);
    return panel;
}

void MonitorWindow::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    // Alt and the underlined letter open a menu and pick its items.
    QMenu* file = bar->addMenu(QStringLiteral("&Файл"));
    file->setObjectName(QStringLiteral("mFile"));
    QAction* mSetup = file->addAction(QStringLiteral("&Настройки ..."), this, &MonitorWindow::mSetupClick);
    mSetup->setObjectName(QStringLiteral("mSetup"));
    // The key is the window's own (FormKeyDown); the item only shows it.
    QAction* mDebug = file->addAction(QStringLiteral("&Отладка ...\tCtrl+Shift+D"), this, &MonitorWindow::mDebugClick);
    mDebug->setObjectName(QStringLiteral("mDebug"));
    file->addSeparator();
    QAction* mClose = file->addAction(QStringLiteral("&Выход"), this, &MonitorWindow::mCloseClick);
    mClose->setObjectName(QStringLiteral("mClose"));
    QMenu* help = bar->addMenu(QStringLiteral("&Помощь"));
    help->setObjectName(QStringLiteral("mHelp"));
    QAction* mAbout = help->addAction(QStringLiteral("&О программе ..."), this, &MonitorWindow::mAboutClick);
    mAbout->setObjectName(QStringLiteral("mAbout"));
    shell::FollowMenuKeysInEveryLayout(this);
}

void MonitorWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    const int widths[] = {100, 250, 50};
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        statusPanels_[i] = new shell::StatusPanel(QStringLiteral("StatusBar1Panel%1").arg(i), widths[i], bar);
        // The last panel takes the rest of the bar, as the last one does.
        bar->addWidget(statusPanels_[i], i + 1 == statusPanels_.size() ? 1 : 0);
        if (i == 0) {
            slavePanel_ = page_widgets::NamedLabel(QStringLiteral("StatusBar1Slave"), QString(), bar);
            bar->addWidget(slavePanel_);
        }
    }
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
QLabel#labelState_[status="3"] { color: #b3261e; }
QLabel#labelState_[status="4"] { color: #8a5a00; }
QLabel#labelState_[status="6"] { color: #1b6e20; }
QLabel#labelSerNum_ { color: palette(text); }
QFrame#PanelValues, QFrame#PanelInputs, QFrame#PanelSetup {
    background: palette(alternate-base);
    border: 1px solid palette(midlight);
    border-radius: 8px;
}
QTabWidget#pageControl1_::pane { top: 0px; left: -1px; }
QTabWidget#pageControl1_::tab-bar { top: 10px; left: 0px; }
QTabWidget#pageControl1_ > QTabBar::tab:left {
    border-top-left-radius: 7px;
    border-bottom-left-radius: 7px;
    border-top-right-radius: 0px;
    border-bottom-right-radius: 0px;
    border-right-color: palette(mid);
    margin: 0px 0px 3px 3px;
    padding: 7px 5px 7px 5px;
}
QTabWidget#pageControl1_ > QTabBar::tab:left:selected {
    margin-left: 0px;
    border-left: 3px solid palette(highlight);
    border-right-color: palette(base);
    background: palette(base);
}
)"));
}

}  // namespace monitor
