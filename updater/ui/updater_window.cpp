// The updater's main window: menu, state line, status bar, the thread's
// reports and the user's actions; the panels lay out their own controls.
#include "updater/ui/updater_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include "settings/program_settings.h"
#include "settings/text_to_number.h"
#include "shell/elide_label.h"
#include "shell/menu_keys.h"
#include "shell/skinned_window.h"
#include "shell/about_dialog.h"
#include "shell/file_dialog_look.h"
#include "shell/debug_log_window.h"
#include "shell/input_text_dialog.h"
#include "shell/message_dialog.h"
#include "shell/confirm_dialog.h"
#include "shell/connection_dialog.h"
#include "shell/skin_manager.h"
#include "shell/status_panel.h"
#include "shell/worker_window_lifecycle.h"
#include "updater/ui/connection_panel.h"
#include "updater/ui/device_panel.h"
#include "updater/ui/progress_panel.h"
#include "updater/ui/state_ball.h"
#include "firmware/update_plan.h"

namespace updater {

namespace {

constexpr int kClientWidth = 621;
constexpr int kClientHeight = 341;
constexpr int kPanelTopHeight = 61;
constexpr int kStatusPanelWidths[3] = {100, 250, 50};

const QString kCaptionError = QStringLiteral("Ошибка");
const QString kCaptionAttention = QStringLiteral("Внимание");
// In place of "port open, no device" once the application has been started:
// the boot loader is silent because it handed over, not because of a fault.
const char kRunningState[] = "Приложение Brenvolt работает ...";
const char kRunningHeader[] = "Приложение работает. Чтобы обновить ПО, перезапустите Brenvolt:";
// In place of the version of a record that may belong to a half-written image.
const char kIncompleteApplication[] = "ПО записано не полностью";
// The state line over such an image: the boot loader answers, but there is
// no intact application to start.
const char kIncompleteState[] = "ПО записано не полностью: повторите обновление";

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Additions to whichever skin is in force: they take their colours from the
// palette the skin sets, so the window matches every skin and the plain look.
const char kLocalStyle[] = R"(
QFrame#PanelTop {
    background: palette(base);
    border: none;
    border-bottom: 1px solid palette(mid);
}
QFrame#PanelInfo {
    background: palette(base);
    border: 1px solid palette(midlight);
    border-radius: 8px;
}
QFrame#PanelConnect { background: palette(window); }
QFrame#PanelSteps {
    background: palette(base);
    border: 1px solid palette(midlight);
    border-left: 4px solid palette(highlight);
    border-radius: 6px;
}
QFrame#PanelProgress {
    background: palette(base);
    border: 1px solid palette(highlight);
    border-radius: 8px;
}
QFrame#PanelInfo QLabel, QFrame#PanelSteps QLabel, QFrame#PanelProgress QLabel,
QFrame#PanelTop QLabel { background: transparent; border: none; }
)";

// What the system refuses shows beside the status of a port that did not open.
const char kThreadRefused[] = "(система не дала запустить поток обмена)";

}  // namespace

UpdaterWindow::UpdaterWindow(QWidget* parent, ThreadStart startThread)
    : QMainWindow(parent),
      startThread_(startThread ? std::move(startThread) : [](updater::UpdaterThread& t) { return t.Start(); }) {
    setObjectName(QString::fromLatin1(settings::form_names::kMarrowick));
    settings::SetProgramDataDir(settings::Program::Dunmeral);
    setWindowTitle(QStringLiteral("Обновление ПО Brenvolt"));
    // A frame with the system menu only; the window may still be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(shell::FormFont(13));

    skins_ = new shell::SkinManager(settings::Program::Dunmeral, this);
    skins_->setObjectName(QStringLiteral("sSkinManager1"));
    // A restyle hands a control polished before it had its font the font
    // it had then (on Windows the system's): the window's fonts go down again.
    connect(skins_, &shell::SkinManager::SkinApplied, this, [this] { shell::KeepFormFonts(this); });
    lifecycle_ = std::make_unique<shell::WorkerWindowLifecycle>(
        this, settings::Program::Dunmeral, *skins_,
        [this] { return std::make_unique<updater::UpdaterThread>(this, connParams_); },
        [this](transport::LinkThread& t) {
            if (startThread_(static_cast<updater::UpdaterThread&>(t))) return true;
            // Without a thread nothing will ever report: the window says why
            // it stays silent, as for a port that will not open.
            ShowStatus(transport::LinkStatus::kOpenError);
            ShowStatusNote(transport::LinkStatus::kOpenError, kThreadRefused);
            return false;
        });

    BuildMenu();
    BuildClientArea();
    BuildStatusBar();
    setStyleSheet(QString::fromLatin1(kLocalStyle));
    shell::KeepFormFonts(this);
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    setMinimumSize(560, 330);

    // Key preview: the window sees the keys pressed in any of its controls.
    qApp->installEventFilter(this);
    FormCreate();
}

UpdaterWindow::~UpdaterWindow() {
    destroying_ = true;
    lifecycle_->End();
}

bool UpdaterWindow::Closing() const { return lifecycle_->Closing(); }

updater::UpdaterThread* UpdaterWindow::Thread() const { return lifecycle_->ThreadAs<updater::UpdaterThread>(); }

// ---- layout ----

void UpdaterWindow::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    // Alt and the underlined letter open a menu and pick its items.
    QMenu* file = bar->addMenu(QStringLiteral("&Файл"));
    mSetup_ = file->addAction(QStringLiteral("&Настройки программы ..."));
    mSetup_->setObjectName(QStringLiteral("mSetup"));
    file->addSeparator();
    mClose_ = file->addAction(QStringLiteral("&Выход"));
    mClose_->setObjectName(QStringLiteral("mClose"));

    QMenu* action = bar->addMenu(QStringLiteral("&Выполнить"));
    action->setObjectName(QStringLiteral("mAction"));
    mRestartBrenvolt_ = action->addAction(QStringLiteral("&Перезапустить устройство Brenvolt ..."));
    mRestartBrenvolt_->setObjectName(QStringLiteral("mRestartBrenvolt"));
    mRestartBrenvolt_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    action->addSeparator();
    mCheckSum_ = action->addAction(QStringLiteral("Про&верить ПО в устройстве ..."));
    mCheckSum_->setObjectName(QStringLiteral("mCheckSum"));
    mCheckSum_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));

    QMenu* help = bar->addMenu(QStringLiteral("&Помощь"));
    mAbout_ = help->addAction(QStringLiteral("&О программе ..."));
    mAbout_->setObjectName(QStringLiteral("mAbout"));
    mAbout_->setShortcut(QKeySequence(Qt::Key_F1));

    // Shortcuts act while the window has the focus, the menus closed.
    addActions({mSetup_, mClose_, mRestartBrenvolt_, mCheckSum_, mAbout_});
    shell::FollowMenuKeysInEveryLayout(this);

    connect(mSetup_, &QAction::triggered, this, &UpdaterWindow::mSetupClick);
    connect(mClose_, &QAction::triggered, this, &UpdaterWindow::mCloseClick);
    connect(mRestartBrenvolt_, &QAction::triggered, this, &UpdaterWindow::mRestartBrenvoltClick);
    connect(mCheckSum_, &QAction::triggered, this, &UpdaterWindow::mCheckSumClick);
    connect(mAbout_, &QAction::triggered, this, &UpdaterWindow::mAboutClick);
}

void UpdaterWindow::BuildClientArea() {
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client_);
    auto* layout = new QVBoxLayout(client_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    panelTop_ = new QFrame(client_);
    panelTop_->setObjectName(QStringLiteral("PanelTop"));
    panelTop_->setFixedHeight(kPanelTopHeight);
    auto* top = new QHBoxLayout(panelTop_);
    top->setContentsMargins(18, 0, 18, 0);
    top->setSpacing(14);
    image1_ = new StateBall(panelTop_);
    image1_->setObjectName(QStringLiteral("Image1"));
    // Two lines at most in the panel, broken between words.
    labelState_ = new shell::ElideLabel(2, panelTop_);
    labelState_->setObjectName(QStringLiteral("LabelState"));
    labelState_->setFont(shell::FormFont(17, true));
    top->addWidget(image1_, 0, Qt::AlignVCenter);
    top->addWidget(labelState_, 1, Qt::AlignVCenter);
    layout->addWidget(panelTop_);

    // The instructions lie over the device information in the same place
    // and cover it while they are shown.
    auto* body = new QWidget(client_);
    auto* stack = new QGridLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    devicePanel_ = new DevicePanel(body);
    connectionPanel_ = new ConnectionPanel(body);
    stack->addWidget(devicePanel_, 0, 0);
    stack->addWidget(connectionPanel_, 0, 0);
    connectionPanel_->raise();
    layout->addWidget(body, 1);
    connect(devicePanel_, &DevicePanel::UpdateClicked, this, &UpdaterWindow::ButtonUpdatePOClick);
    connect(devicePanel_, &DevicePanel::StartClicked, this, &UpdaterWindow::ButtonStartClick);
    connect(connectionPanel_, &ConnectionPanel::RestartClicked, this, &UpdaterWindow::mRestartBrenvoltClick);

    progressPanel_ = new ProgressPanel(client_);
    client_->installEventFilter(this);  // FormResize
}

void UpdaterWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i) {
        auto* panel = new shell::StatusPanel(QStringLiteral("StatusPanel%1").arg(i + 1), kStatusPanelWidths[i], bar);
        bar->addWidget(panel, i == 2 ? 1 : 0);
        statusPanels_[i] = panel;
    }
}

QString UpdaterWindow::StatusPanelText(int panel) const {
    return panel >= 0 && panel < 3 ? statusPanels_[panel]->text() : QString();
}

// ---- life cycle ----

void UpdaterWindow::FormCreate() {
    lifecycle_->Create([this] {
        journal_ = std::make_unique<journal::JournalRecorder>(
            settings::DataDir, [this](const std::string& text) { AddDebugText(text); });
        // The writer's notices come on its own thread: they are shown on this one.
        journal_->SetNoticeWake([this] {
            QMetaObject::invokeMethod(
                this, [this] { if (journal_) journal_->DeliverNotices(); }, Qt::QueuedConnection);
        });
        journal_->Start();
        connParams_.Load();
        statusPanels_[0]->setText(Text(connParams_.Describe()));
        ResetDeviceDisplay();
        labelState_->clear();
        image1_->SetImageIndex(StateBall::kNone);
    });
}

void UpdaterWindow::FormShow() { lifecycle_->Show(); }

void UpdaterWindow::FormClose() {
    // The thread is stopped in order: a request in hand, an update included,
    // is finished first, so the flash is never left half-written because the
    // window went.
    lifecycle_->Close();
    // Its result is still the user's to see.
    ShowPendingResults();
}

void UpdaterWindow::setVisible(bool visible) {
    // Restoring from the taskbar does not come here: only a real show does.
    if (visible && !isVisible() && !lifecycle_->Closing()) FormShow();
    QMainWindow::setVisible(visible);
}

void UpdaterWindow::closeEvent(QCloseEvent* e) {
    // A result box is up: the window closes once the user has read it.
    if (resultsShown_ > 0) {
        e->ignore();
        return;
    }
    // A second close while the thread is being stopped changes nothing.
    if (!lifecycle_->Closing()) FormClose();
    e->accept();
}

bool UpdaterWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // A key the focused control leaves travels on to its parents and
        // passes here again; handled, it goes no further.
        if (FormKeyDown(static_cast<QKeyEvent*>(e))) return true;
    } else if (watched == client_ && e->type() == QEvent::Resize) {
        FormResize();
    }
    return QMainWindow::eventFilter(watched, e);
}

bool UpdaterWindow::FormKeyDown(QKeyEvent* key) {
    if (!shell::IsDebugWindowKey(key)) return false;
    shell::OpenDebugWindow(this);
    return true;
}

void UpdaterWindow::FormResize() {
    if (progressPanel_->isVisible()) progressPanel_->Recentre();
}

// A refusal is shown by the start the sequence was given.
void UpdaterWindow::StartThread() { lifecycle_->StartThread(); }

void UpdaterWindow::StopThread() { lifecycle_->StopThread(); }

// ---- the thread's reports ----

void UpdaterWindow::ResetDeviceDisplay() {
    ClearDeviceLabels();
    devicePanel_->SetActionsEnabled(false);
    connectionPanel_->show();
    statusPanels_[2]->clear();
    mCheckSum_->setEnabled(false);
}

void UpdaterWindow::ClearDeviceLabels() {
    deviceRecord_ = {};
    devicePanel_->Clear();
}

void UpdaterWindow::ShowStatus(transport::LinkStatus status) {
    if (Closing() || destroying_) return;
    status_ = status;
    mRestartBrenvolt_->setEnabled(status != transport::LinkStatus::kOpenError);
    connectionPanel_->SetRestartEnabled(status != transport::LinkStatus::kOpenError);
    mCheckSum_->setEnabled(status == transport::LinkStatus::kConnected);

    switch (status) {
        case transport::LinkStatus::kNotUsed:
        case transport::LinkStatus::kOpening:
        case transport::LinkStatus::kOpenError:
        case transport::LinkStatus::kPortOpen:
            ResetDeviceDisplay();
            break;
        case transport::LinkStatus::kConnected:
            devicePanel_->SetActionsEnabled(true);
            connectionPanel_->hide();
            mCheckSum_->setEnabled(true);
            break;
        default:
            return;  // never reported; the display stays as it is
    }
    ShowStateLine();
}

void UpdaterWindow::ShowStateLine() {
    const bool running = status_ == transport::LinkStatus::kPortOpen && application_ == updater::ApplicationState::kRunning;
    const bool incomplete = status_ == transport::LinkStatus::kConnected && application_ == updater::ApplicationState::kIncomplete;
    int ball = StateBall::kNone;
    switch (status_) {
        // Red is kept for what is wrong with the controller itself: nothing
        // to talk to yet is grey, a line without an answer amber.
        case transport::LinkStatus::kNotUsed:
        case transport::LinkStatus::kOpening: ball = StateBall::kGrey; break;
        case transport::LinkStatus::kOpenError: ball = StateBall::kYellow; break;
        case transport::LinkStatus::kPortOpen: ball = running ? StateBall::kGreen : StateBall::kYellow; break;
        case transport::LinkStatus::kConnected: ball = incomplete ? StateBall::kYellow : StateBall::kGreen; break;
        default: return;
    }
    if (incomplete) ShowIncompleteRecord();
    const QString text = QString::fromUtf8(running ? kRunningState : incomplete ? kIncompleteState : transport::StatusText(status_));
    // Nothing to talk to yet (a first start): where to choose the connection.
    const bool noLink = status_ == transport::LinkStatus::kNotUsed && connParams_.Describe().empty();
    labelState_->setText(noLink ? text + QStringLiteral("\nУкажите порт: \"Файл > Настройки программы ...\"")
                                : text);
    statusPanels_[1]->setText(text);
    image1_->SetImageIndex(ball);
    connectionPanel_->SetHeader(QString::fromUtf8(running ? kRunningHeader : ConnectionPanel::kConnectHeader));
}

void UpdaterWindow::ShowApplication(updater::ApplicationState state) {
    if (Closing() || destroying_) return;
    application_ = state;
    // A restart reported before the application started is old news.
    if (state == updater::ApplicationState::kRunning) connectionPanel_->ClearRestartResult();
    ShowStateLine();
}

void UpdaterWindow::ShowIncompleteRecord() {
    // Not a record to compare an update with, nor a version to show.
    deviceRecord_ = {};
    devicePanel_->ShowWithoutRecord(QString::fromUtf8(kIncompleteApplication));
}

void UpdaterWindow::ShowRestartResult(bool ok) {
    if (Closing() || destroying_) return;
    const QString address = QString::number(restartAdr_);
    QString text;
    if (ok) {
        text = QStringLiteral("Устройство %1 приняло команду перезапуска ...").arg(address);
    } else {
        text = QStringLiteral("Не удалось выполнить MODBUS команду ...: ");
        if (restartAdr_ == 0)
            text += QStringLiteral("на широковещательный адрес 0 устройства не отвечают");
        else if (status_ == transport::LinkStatus::kConnected)
            text += QStringLiteral("отвечает загрузчик, он уже запущен");
        else
            text += QStringLiteral("устройство %1 не ответило").arg(address);
    }
    connectionPanel_->ShowRestartResult(text);
    statusPanels_[2]->setText(text);
}

void UpdaterWindow::ShowStatusNote(transport::LinkStatus status, const std::string& note) {
    if (Closing() || destroying_) return;
    const QString text = Text(std::string(transport::StatusText(status)) + (note.empty() ? "" : " " + note));
    labelState_->setText(text);
    statusPanels_[1]->setText(text);
}

void UpdaterWindow::ShowInfo(bool ok, const protocol::DeviceRecord& info) {
    if (destroying_) return;
    // Checked first: the start of a half-written image may hold no record
    // at all, and the panel must still say why it is empty.
    if (application_ == updater::ApplicationState::kIncomplete && status_ == transport::LinkStatus::kConnected) {
        ShowIncompleteRecord();
        return;
    }
    if (!ok || !protocol::HasValidMagic(info)) {
        ClearDeviceLabels();
        return;
    }
    deviceRecord_ = info;
    devicePanel_->ShowRecord(info);
}

void UpdaterWindow::DeviceLost() {
    if (Closing() || destroying_) return;
    ResetDeviceDisplay();
    // The boot loader that answers next may be another controller's.
    if (journal_) journal_->SetController(0, 0);
}

void UpdaterWindow::ShowController(std::uint8_t address, std::uint32_t serial) {
    if (journal_) journal_->SetController(serial, address);
}

void UpdaterWindow::StartProgress(const std::string& text, int maximum) {
    if (destroying_) return;
    progressPanel_->Start(Text(text), maximum);
}

void UpdaterWindow::SetProgress(int position) {
    if (destroying_) return;
    progressPanel_->SetPosition(position);
}

void UpdaterWindow::ShowResult(const std::string& text, bool ok) {
    if (destroying_) return;
    if (journal_) journal_->UpdaterResult(text, ok);
    pendingResults_.push_back({Text(text), ok});
    QMetaObject::invokeMethod(this, &UpdaterWindow::ShowPendingResults, Qt::QueuedConnection);
}

void UpdaterWindow::ShowPendingResults() {
    // The box that is up shows the rest when it goes.
    if (resultsShown_ > 0) return;
    ++resultsShown_;
    while (!pendingResults_.empty() && !destroying_) {
        const PendingResult result = pendingResults_.front();
        pendingResults_.pop_front();
        if (result.ok) {
            shell::ShowInfoBox(this, result.text, kCaptionAttention, 0xFFFFFFFFu);
        } else {
            shell::ShowErrorBox(this, result.text, kCaptionError);
        }
    }
    --resultsShown_;
}

void UpdaterWindow::AddDebugText(const std::string& text) {
    if (destroying_) return;
    shell::AddDebugLine(Text(text));
}

// ---- user actions ----

QString UpdaterWindow::ChooseUpdateFile(const QString& preset) {
    // Made for each choice: a file dialog keeps a thread watching its folder
    // for as long as it exists.
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialogHex"));
    // Qt's own dialog, so it is skinned and speaks Russian like the rest.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    shell::PrepareFileDialog(dialog);
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Both kinds under the first filter: a user who took a HEX file last
    // time sees the packages beside it, and the other way round.
    dialog.setNameFilters({QStringLiteral("Пакеты и HEX (*.fenk *.hex)"), QStringLiteral("Файл обновления (*.fenk)"),
                           QStringLiteral("Файлы HEX (*.hex)")});
    dialog.setSizeGripEnabled(true);
    if (!dialogFolder_.isEmpty()) dialog.setDirectory(dialogFolder_);
    const QFileInfo file(preset);
    if (!preset.isEmpty() && file.isFile()) {
        dialog.setDirectory(file.absolutePath());
        dialog.selectFile(file.fileName());
    } else if (!preset.isEmpty() && file.absoluteDir().exists()) {
        // The file has gone since; its folder is still where the user keeps them.
        dialog.setDirectory(file.absolutePath());
    }
    const bool chosen = dialog.exec() == QDialog::Accepted;
    dialogFolder_ = dialog.directory().absolutePath();
    const QStringList files = dialog.selectedFiles();
    // In the system's own form (backslashes on Windows), as the journal, the messages
    // and the settings show it.
    return chosen && !files.isEmpty() ? QDir::toNativeSeparators(QFileInfo(files.first()).absoluteFilePath())
                                      : QString();
}

void UpdaterWindow::ButtonUpdatePOClick() {
    const QString path = ChooseUpdateFile(QString::fromStdString(settings::ReadHexFileName()));
    if (path.isEmpty()) return;
    fileName_ = path;
    settings::WriteHexFileName(path.toStdString());

    const firmware::UpdatePlan plan = firmware::PlanUpdate(path.toStdString());
    if (!plan.Ok()) {
        shell::ShowErrorBox(this, Text(plan.error), kCaptionError);
        return;
    }

    // The questions are asked against the record the boot loader reported;
    // without one there is nothing to hold the file against.
    for (const firmware::UpdateQuestion& q : plan.Questions(deviceRecord_, protocol::HasValidMagic(deviceRecord_))) {
        // Each answer starts a write: Enter alone never says yes.
        if (!shell::AskYesNo(this, Text(q.text), QString::fromUtf8(firmware::kUpdateQuestionCaption), shell::DefaultAnswer::No))
            return;
    }

    if (!Thread() || !Thread()->QueueUpdate(plan.wire.data(), static_cast<std::uint32_t>(plan.wire.size()))) {
        shell::ShowErrorBox(this, Text(plan.NotStartedMessage()), kCaptionError);
        return;
    }
    if (journal_) {
        const bool known = protocol::HasValidMagic(deviceRecord_);
        journal_->UpdateBegun(path.toStdString(), known ? protocol::VersionText(deviceRecord_.ver) : "",
                              protocol::VersionText(plan.ImageInfo().ver));
    }
}

void UpdaterWindow::ButtonStartClick() {
    if (Thread()) Thread()->RequestStart();
}

void UpdaterWindow::mCheckSumClick() {
    if (Thread()) Thread()->RequestSum();
}

void UpdaterWindow::mRestartBrenvoltClick() {
    const auto address = static_cast<std::uint8_t>(settings::ReadModbusAdr() & 0xFF);
    QString text = QString::number(address);
    if (!shell::InputText(this, QStringLiteral("Перезапуск Marrowick..."), QStringLiteral("Введите MODBUS адрес устройства 0...247"),
                   text))
        return;
    // Only the low byte counts; there is no range test, so 300 addresses 44.
    const auto entered = static_cast<std::uint8_t>(settings::TextToInt(text.toStdString()) & 0xFF);
    settings::WriteModbusAdr(entered);
    restartAdr_ = entered;
    connectionPanel_->ClearRestartResult();
    if (Thread()) Thread()->RequestRestart(entered);
}

void UpdaterWindow::mSetupClick() {
    auto setup = std::make_unique<shell::ConnectionDialog>(this, connParams_, settings::Program::Dunmeral, skins_);
    if (shell::RunModal(setup) != QDialog::Accepted || !setup) return;
    if (!setup->changed) {
        // OK without a change tries a port that did not open again at once.
        if (!Thread() || Thread()->GetStatus() == transport::LinkStatus::kOpenError) StartThread();
        return;
    }
    connParams_.Assign(setup->portCopy);
    setup.reset();
    connParams_.Save();
    statusPanels_[0]->setText(Text(connParams_.Describe()));
    StartThread();
}

void UpdaterWindow::mAboutClick() { shell::ShowAbout(this, settings::Program::Dunmeral); }

void UpdaterWindow::mCloseClick() { close(); }

}  // namespace updater
